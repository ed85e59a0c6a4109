#!/usr/bin/env bash
# `record` on a wlroots desktop (headless sway, the ScreenCast portal with
# the wlroots back end, which shows no dialog here): takes of
# the still screen, one after another, and a display take of a moving native client hold their
# pictures frame by frame; an area take holds the part asked for; a window
# that travels leaves no trail (only the rows the desktop reports changed are
# converted again); the pointer is asked for only in the ways the portal
# offers; the desktop goes away whole.
set -uo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
source "$here/../../scripts/desktop-sway.sh"
source "$here/lib/leftovers.sh"
source "$here/lib/wayland/take_checks.sh"
config() { printf '{"outDir":"%s","target":%s}' "$tmp/$1/take" "$2"; }

desktop_sway_start || { echo "FAIL the desktop did not start"; exit 1; }

# A still screen: the take starts on the picture the desktop sends as the
# stream starts, and the frame track repeats it.
still_take still
# And again: the portal's back end sends nothing of a still screen to a cast
# after its first; the take gets its first picture all the same.
still_take still2

desktop_wayland_client --fullscreen --bg '#ffee00' --bar '#0022ff' || { echo "FAIL no client"; exit 1; }
display_take display
# The wlroots back end offers no pointer metadata and refuses a session that
# asks for it: the pointer is asked for only in a way it offers.
grep -q 'unsupported cursor mode' "$DESKTOP_DIR/portal-wlr.log" && fail "the pointer was asked for as metadata"

take area "$(config area '{"kind":"area","x":200,"y":100,"w":640,"h":360}')" started sleep:3 send:stop
[ "$status" = 0 ] || fail "area: status $status: $(cat "$err")"
grep -q '"region":{"x":200,"y":100,"w":640,"h":360,"scale":1}' "$out" || fail "area: $(head -n1 "$out")"
moves area ffee00 1
places=$(track "$tmp/area/take/screen.mp4" 0022ff | tail -n +2 | grep -v '^-$' | sort -u | wc -l)
[ "$places" -ge 3 ] || fail "area: the bar lies in only $places places"
frames_match area
desktop_close "$DESKTOP_CLIENT_PID"

# A floating window that travels across the screen (moved by the
# compositor): the desktop reports the rows that changed, and only those are
# converted again; the window leaves no trail behind (as much of its colour
# in every frame).
desktop_sway_msg 'for_window [title="Moving client"] floating enable' >/dev/null || fail "no floating rule"
desktop_wayland_client --bg '#ff00ff' --bar '#00ff00' || fail "no floating client"
mover() {
  local i
  for ((i = 0; i < 60; i++)); do
    desktop_sway_msg "[title=\"Moving client\"] move position $((40 + i * 20)) $((60 + i * 11))" >/dev/null
    sleep 0.1
  done
}
mover &
mover_pid=$!
take travel "$(config travel '{"kind":"display"}')" started sleep:3 send:stop
[ "$status" = 0 ] || fail "travel: status $status: $(cat "$err")"
wait "$mover_pid"
moves travel ff00ff 8
frames_match travel
sizes=$(track --count "$tmp/travel/take/screen.mp4" ff00ff | tail -n +2 | grep -v '^-$' | cut -d' ' -f2 | sort -n)
least=$(head -n1 <<<"$sizes")
most=$(tail -n1 <<<"$sizes")
[ -n "$least" ] && [ "$most" -le $((least * 5 / 4 + 20)) ] || fail "travel: the window's colour covers $least to $most pixels"
desktop_close "$DESKTOP_CLIENT_PID"

desktop_stop_whole

[ "$failures" = 0 ] || exit 1
echo "sway record ok"
