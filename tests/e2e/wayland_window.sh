#!/usr/bin/env bash
# Window takes in a Wayland session (headless gnome-shell, the ScreenCast
# portal): no id of the host names a window there, so the take records the
# window the desktop shares (here through a kept grant of a moving native
# client, as if chosen in the share dialog) and says so; the movie holds that
# window alone at its own size, never the display behind it; a second take
# asks nothing either and keeps its size while the window grows; the window
# closed under a take ends it as a closed window, keeping what it has.
set -uo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
source "$here/../../scripts/desktop-wayland.sh"
source "$here/lib/wayland/grants.sh"
track() { /usr/bin/python3 "$here/lib/wayland/colour_track.py" "$@"; }
config() { printf '{"outDir":"%s","target":{"kind":"window","windowId":%s}}' "$tmp/$1/take" "$2"; }
app=org.vorn.TestWindow
title="Vorn test window"

# in_frames <name> <colour>: how many frames of the take show the colour, and in how many places.
in_frames() {
  local t
  t=$(track "$tmp/$1/take/screen.mp4" "$2")
  frames=$(head -n1 <<<"$t" | cut -d' ' -f2)
  seen=$(tail -n +2 <<<"$t" | grep -vc '^-$' || true)
  places=$(tail -n +2 <<<"$t" | grep -v '^-$' | sort -u | wc -l)
}

# the_window <name>: the movie is the window's moving picture at the size the
# started line gives, and nothing of the display around it.
the_window() {
  local size
  size=$(grep -o '"encoded":{"w":[0-9]*,"h":[0-9]*' "$tmp/$1/out" | sed -E 's/.*"w":([0-9]+),"h":([0-9]+)/\1x\2/')
  local t
  t=$(track "$tmp/$1/take/screen.mp4" 000000)
  [ "$(head -n1 <<<"$t" | cut -d' ' -f1)" = "$size" ] ||
    fail "$1: the movie is not the encoded size $size"
  in_frames "$1" ffee00
  [ "$frames" -gt 0 ] && [ "$seen" -ge $((frames * 9 / 10)) ] || fail "$1: the window is in $seen of $frames frames"
  in_frames "$1" 0022ff
  [ "$places" -ge 8 ] || fail "$1: the window's bar lies in only $places places"
  in_frames "$1" ff00ff
  [ "$seen" = 0 ] || fail "$1: the display behind the window is in $seen frames"
}

# gnome-shell knows the client's windows by the application id of this entry.
desktop_app_file "$tmp/data" "$app"
export XDG_DATA_DIRS="$tmp/data:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
desktop_wayland_start || { echo "FAIL the desktop did not start"; exit 1; }
# The display behind the window: a take of the display would show magenta.
desktop_wayland_client --fullscreen --bg '#ff00ff' --bar '#00ff00' --speed 0 || { echo "FAIL no backdrop"; exit 1; }
backdrop=$DESKTOP_CLIENT_PID
desktop_wayland_client --app-id "$app" --title "$title" --size 480x270 --resize 720x400 --bg '#ffee00' --bar '#0022ff' ||
  { echo "FAIL no client"; exit 1; }
window=$DESKTOP_CLIENT_PID
grant_window "$app" "$title" || { echo "FAIL no grant"; exit 1; }
token=$(cat "$(grant_folder)/screencast-window.token")

# The host's id names nothing here: the shared window is recorded, and said to be.
take first "$(config first 4242)" started sleep:3 send:stop
[ "$status" = 0 ] || fail "first: status $status: $(cat "$err")"
start=$(head -n1 "$out")
w=$(sed -E 's/.*"region":\{"x":0,"y":0,"w":([0-9]+),"h":([0-9]+),"scale":1\}.*/\1/' <<<"$start")
h=$(sed -E 's/.*"region":\{"x":0,"y":0,"w":([0-9]+),"h":([0-9]+),"scale":1\}.*/\2/' <<<"$start")
# The window's picture with its frame (and its shadow, which GNOME shares too).
[[ "$w" =~ ^[0-9]+$ ]] && [ "$w" -ge 480 ] && [ "$w" -lt 640 ] && [ "$h" -ge 270 ] && [ "$h" -lt 480 ] ||
  fail "first: not the window's size: $start"
grep -qx "Window 4242 is not known by its id in this Wayland session: the take records the window the desktop shares, as chosen in its dialog, $w x $h pixels." "$err" ||
  fail "first said: $(cat "$err")"
grep -q '"reason":"stop"}$' "$out" || fail "first: $(tail -n1 "$out")"
the_window first

# Again, with no dialog (nobody answers one here); the window grows under the
# take, whose size stays, the window fitted into it.
take again "$(config again 7)" started sleep:1.5 "run:kill -USR1 $window" sleep:2 send:stop
[ "$status" = 0 ] || fail "again: status $status: $(cat "$err")"
encoded() { grep -o '"encoded":{"w":[0-9]*,"h":[0-9]*}' "$tmp/$1/out"; }
grep -q '"reason":"stop"}$' "$out" || fail "again: $(tail -n1 "$out") $(cat "$err")"
[ "$(encoded again)" = "$(encoded first)" ] ||
  fail "again: another size than the first take: $(head -n1 "$out")"
the_window again
[ "$(cat "$(grant_folder)/screencast-window.token")" = "$token" ] || fail "the window grant changed"
[ ! -e "$(grant_folder)/screencast-monitor.token" ] || fail "a window grant was kept as a display's"

# The window closes under the take: it ends by itself, keeping what it has.
take closed "$(config closed 7)" started sleep:2 "kill:$window" await:stopped:20
[ "$status" = 0 ] || fail "closed: status $status: $(cat "$err")"
grep -q '"type":"stopped".*"reason":"window_closed"}$' "$out" || fail "closed: $(tail -n1 "$out") $(cat "$err")"
# The window grew in the take before: this one is of its new size.
[ "$(encoded closed | grep -o '"w":[0-9]*' | cut -d: -f2)" -gt "$w" ] || fail "closed: the window did not grow: $(encoded closed)"
in_frames closed ffee00
[ "$frames" -ge 45 ] && [ "$seen" -ge $((frames * 9 / 10)) ] || fail "closed: the window is in $seen of $frames frames"
desktop_close "$backdrop"

[ "$failures" = 0 ] || exit 1
echo "wayland window ok"
