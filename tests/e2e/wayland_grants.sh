#!/usr/bin/env bash
# `sources`, `perm`, `request screen` and `thumbnail` in a Wayland session
# (headless GNOME with the ScreenCast portal): the session is Wayland's even
# with DISPLAY set beside it, and X11's without WAYLAND_DISPLAY; the display
# comes from the compositor's outputs; `perm` never asks and says false until
# a grant exists; `request screen` asks through the desktop's own dialog
# (answered here through Mutter's RemoteDesktop) and keeps the grant, privately,
# so that `perm` and `thumbnail` ask nothing later; a cancelled dialog leaves
# the screen refused.
set -euo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/desktop-wayland.sh"
source "$here/lib/wayland/grants.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
png() { /usr/bin/python3 "$here/lib/png_pixels.py" "$@"; }
json() { /usr/bin/python3 -c 'import json,sys; j=json.load(sys.stdin); print(eval(sys.argv[1]))' "$1"; }

desktop_wayland_start || fail "the desktop did not start"
tmp=$DESKTOP_DIR/grants-test
mkdir -p "$tmp"
cd "$tmp"
# A still picture of known colours over the whole monitor.
desktop_wayland_client --fullscreen --bg '#ffee00' --bar '#0022ff' --speed 0 || fail "no client"

# The displays, from the compositor; none of other applications' windows.
sources=$("$helper" sources)
[ "$(json 'len(j["displays"]), j["windows"]' <<<"$sources")" = "(1, [])" ] || fail "sources: $sources"
display=$(json 'j["displays"][0]' <<<"$sources")
name=$(gdbus call --session --dest org.gnome.Mutter.DisplayConfig --object-path /org/gnome/Mutter/DisplayConfig \
  --method org.gnome.Mutter.DisplayConfig.GetCurrentState | grep -o "'display-name': <'[^']*'>" | cut -d"'" -f4)
want="{'x': 0, 'y': 0, 'w': 1920, 'h': 1080, 'id': $(json 'j["displays"][0]["id"]' <<<"$sources"), 'name': '$name', 'scale': 1.0, 'main': True}"
[ "$display" = "$want" ] || fail "display: $display, want $want"
id=$(json 'j["displays"][0]["id"]' <<<"$sources")
# DISPLAY beside WAYLAND_DISPLAY names Xwayland: the session stays Wayland's.
both=$(DISPLAY=$DESKTOP_XWAYLAND_DISPLAY XAUTHORITY=$DESKTOP_XWAYLAND_AUTH "$helper" sources)
[ "$(json 'j["displays"][0]["id"]' <<<"$both")" = "$id" ] || fail "with DISPLAY set too: $both"
# Without a Wayland display the session is X11's (here Xwayland's RandR).
x11=$(env -u WAYLAND_DISPLAY XDG_SESSION_TYPE=x11 DISPLAY=$DESKTOP_XWAYLAND_DISPLAY XAUTHORITY=$DESKTOP_XWAYLAND_AUTH \
  "$helper" sources)
[ "$(json 'j["displays"][0]["id"]' <<<"$x11")" != "$id" ] || fail "an X11 session listed Wayland's display: $x11"

# No grant yet: the screen is refused without asking; accessibility is the
# accessibility bus answering.
[ "$("$helper" perm | json '(j["screen"], j["accessibility"])')" = "(False, True)" ] || fail "perm before a grant"
[ ! -e "$(grant_folder)" ] || fail "perm kept something: $(ls -la "$(grant_folder)")"
# A thumbnail asks nothing either: without a grant it is the screen permission's refusal.
rc=0
"$helper" thumbnail display "$id" none.png 640 >none.out 2>none.err || rc=$?
[ "$rc" = 1 ] && [ "$(cat none.err)" = "Screen Recording is not allowed for the app that runs vorn's recorder (in development this is Electron.app). Allow it in System Settings > Privacy & Security > Screen & System Audio Recording, then quit and reopen the app." ] ||
  fail "thumbnail without a grant: $rc $(cat none.err)"

# A cancelled dialog grants nothing.
"$helper" request screen >cancel.out 2>cancel.err &
answer_share_dialog cancel $! || fail "the cancelled request did not end"
wait $! || fail "request screen failed after a cancel: $(cat cancel.err)"
[ "$(json 'j["screen"]' <cancel.out)" = False ] || fail "cancelled: $(cat cancel.out)"
# Answered in the dialog, not torn down under it (which ends the back end).
kill -0 "$DESKTOP_PORTAL_BACKEND_PID" || fail "the dialog was not answered"

# The dialog answered: granted, and the grant kept privately.
"$helper" request screen >request.out 2>request.err &
answer_share_dialog share $! || fail "the request did not end"
wait $! || fail "request screen failed: $(cat request.err)"
[ "$(json 'j["screen"]' <request.out)" = True ] || fail "request: $(cat request.out) $(cat request.err)"
[ "$(stat -c %a "$(grant_folder)")" = 700 ] || fail "the grant folder is not private"
token=$(grant_folder)/screencast-monitor.token
[ "$(stat -c %a "$token")" = 600 ] || fail "the grant is not private"
grep -Eqx '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}' "$token" || fail "grant: $(cat "$token")"

# Later: no dialog (nobody answers one here), the grant does it.
[ "$("$helper" perm | json 'j["screen"]')" = True ] || fail "perm after the grant"
"$helper" request screen >again.out
[ "$(json 'j["screen"]' <again.out)" = True ] || fail "request with a grant: $(cat again.out)"
"$helper" thumbnail display "$id" full.png 3840 >thumb.out || fail "thumbnail"
[ "$(cat thumb.out)" = "{\"ok\":true,\"path\":\"full.png\"}" ] || fail "thumbnail printed $(cat thumb.out)"
[ "$(png full.png 960,540 10,540)" = $'1920x1080\nffee00\n0022ff' ] || fail "full picture: $(png full.png 960,540 10,540)"
"$helper" thumbnail display "$id" small.png 640 >/dev/null || fail "small thumbnail"
[ "$(png small.png 320,180)" = $'640x360\nffee00' ] || fail "small picture: $(png small.png 320,180)"

# A portal that does not answer (stopped) is an answer in time, not a hang:
# the screen test says false, a still says the time-limit message.
kill -STOP "$DESKTOP_PORTAL_PID"
[ "$("$helper" perm | json 'j["screen"]')" = False ] || { kill -CONT "$DESKTOP_PORTAL_PID"; fail "perm with a silent portal"; }
rc=0
"$helper" thumbnail display "$id" silent.png 640 >silent.out 2>silent.err || rc=$?
kill -CONT "$DESKTOP_PORTAL_PID"
[ "$rc" = 1 ] && grep -q '^The thumbnail got no answer from macOS in 8 s\.' silent.err ||
  fail "thumbnail with a silent portal: $rc $(cat silent.err)"

# A grant the desktop no longer keeps is forgotten, and asks nothing.
echo 01234567-89ab-cdef-0123-456789abcdef >"$token"
[ "$("$helper" perm | json 'j["screen"]')" = False ] || fail "perm with a grant the desktop does not know"
[ ! -e "$token" ] || fail "the unknown grant was kept"
echo "wayland grants ok"
