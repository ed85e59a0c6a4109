#!/usr/bin/env bash
# `record` in a Wayland session (headless GNOME, the ScreenCast portal): with
# a kept grant no dialog comes; a display take of a moving native client and
# of a moving Xwayland client, and an area take, hold the moving pictures
# frame by frame; standard error says once that clicks, keys and scrolls are
# not recorded; the stream ended under the take (the portal's back end gone) is a
# capture loss that the take survives; a cancelled dialog is the screen
# permission's refusal.
set -uo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
source "$here/../../scripts/desktop-wayland.sh"
source "$here/lib/wayland/grants.sh"
source "$here/lib/leftovers.sh"
source "$here/lib/wayland/take_checks.sh"
config() { printf '{"outDir":"%s","target":%s}' "$tmp/$1/take" "$2"; }
notice="Clicks and scrolls are not recorded in this Wayland session: it shows no application what is clicked or scrolled in other applications."

desktop_wayland_start || { echo "FAIL the desktop did not start"; exit 1; }
grant_monitor || { echo "FAIL no grant"; exit 1; }

# A still screen: the take starts on the picture the desktop sends as the
# stream starts.
still_take still

desktop_wayland_client --fullscreen --bg '#ffee00' --bar '#0022ff' || { echo "FAIL no client"; exit 1; }
display_take display
[ "$(cat "$err")" = "$notice" ] || fail "display said: $(cat "$err")"

take area "$(config area '{"kind":"area","x":200,"y":100,"w":640,"h":360}')" started sleep:3 send:stop
[ "$status" = 0 ] || fail "area: status $status: $(cat "$err")"
grep -q '"region":{"x":200,"y":100,"w":640,"h":360,"scale":1}' "$out" || fail "area: $(head -n1 "$out")"
bar=$(track "$tmp/area/take/screen.mp4" 0022ff)
[ "$(head -n1 <<<"$bar" | cut -d' ' -f1)" = "$(grep -o '"encoded":{"w":[0-9]*,"h":[0-9]*' "$out" |
  sed -E 's/.*"w":([0-9]+),"h":([0-9]+)/\1x\2/')" ] || fail "area: the movie is not the encoded size"
moves area ffee00 1
# The bar crosses the area now and then: it is seen in several places there.
places=$(tail -n +2 <<<"$bar" | grep -v '^-$' | sort -u | wc -l)
[ "$places" -ge 3 ] || fail "area: the bar lies in only $places places"
frames_match area
desktop_close "$DESKTOP_CLIENT_PID"

# An X client on Xwayland that travels across the screen.
desktop_wayland_client --x11 --move --bg '#ff00ff' --bar '#00ff00' || fail "no X client"
take xwayland "$(config xwayland '{"kind":"display"}')" started sleep:3 send:stop
[ "$status" = 0 ] || fail "xwayland: status $status: $(cat "$err")"
moves xwayland ff00ff 8
frames_match xwayland

# No grant: the desktop asks, and the person cancels. (Before the loss below:
# the back end the bus starts again after it does not always show its dialog.)
mv "$(grant_folder)/screencast-monitor.token" "$tmp/kept.token"
mkdir -p "$tmp/cancel"
/usr/bin/python3 "$here/lib/record_take.py" "$helper" "$tmp/cancel" "$(config cancel '{"kind":"display"}')" \
  >"$tmp/cancel/status" &
answer_share_dialog cancel $! || fail "cancel: the take did not end"
wait $! || true
[ "$(cat "$tmp/cancel/status")" = 1 ] || fail "cancel: status $(cat "$tmp/cancel/status"): $(cat "$tmp/cancel/err")"
grep -qx '{"type":"error","message":"Screen Recording is not allowed for the app that runs vorn'"'"'s recorder (in development this is Electron.app). Allow it in System Settings > Privacy & Security > Screen & System Audio Recording, then quit and reopen the app."}' \
  "$tmp/cancel/out" || fail "cancel: $(cat "$tmp/cancel/out")"
[ ! -e "$tmp/cancel/take/screen.mp4" ] || fail "cancel: a movie was left"
kill -0 "$DESKTOP_PORTAL_BACKEND_PID" || fail "cancel: the dialog was not answered"

mv "$tmp/kept.token" "$(grant_folder)/screencast-monitor.token"

# The portal's back end ends under the take: the desktop ends the stream,
# the take restarts it (the grant asks nothing) and goes on to its stop.
take lost "$(config lost '{"kind":"display"}')" started sleep:1.5 "run:kill $DESKTOP_PORTAL_BACKEND_PID" sleep:4 send:stop
[ "$status" = 0 ] || fail "lost: status $status: $(cat "$err")"
grep -qx 'Screen capture stopped: The screen cast ended: .*' "$err" || fail "lost: $(cat "$err")"
grep -qx 'Screen capture restarted (try [123]).' "$err" || fail "lost: not restarted: $(cat "$err")"
grep -q '"reason":"stop"}$' "$out" || fail "lost: $(tail -n1 "$out")"
frames_match lost
desktop_close "$DESKTOP_CLIENT_PID"

# The back end the bus started again goes with the desktop too.
desktop_stop_whole

[ "$failures" = 0 ] || exit 1
echo "wayland record ok"
