#!/usr/bin/env bash
# What the recorded pictures show: an area take holds the window that lies in
# the area at the right place, and a display take leaves out the windows of
# an excluded process (what lies beneath shows) while keeping the others.
set -uo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
source "$here/../../scripts/desktop.sh"
desktop_start

# take <name> <target JSON> [extra config keys]: a one-second take at 10 fps.
take() {
  local name=$1
  mkdir -p "$tmp/$name"
  local config
  config=$(printf '{"outDir":"%s","target":%s,"fps":10%s}' "$tmp/$name/take" "$2" "${3:-}")
  status=$(/usr/bin/python3 "$here/lib/record_take.py" "$helper" "$tmp/$name" "$config" started sleep:1 send:stop)
  [ "$status" = 0 ] || fail "$name: status $status: $(cat "$tmp/$name/err")"
}
# near <name> <x> <y> <r> <g> <b>: the last frame's pixel is within 40 of the colour.
near() {
  local name=$1 x=$2 y=$3 rgb
  rgb=$(/usr/bin/python3 "$here/lib/pixel_at.py" "$tmp/$name/take/screen.mp4" "$x" "$y") || { fail "$name: no frame"; return; }
  read -r r g b <<<"$rgb"
  local d=$(( (r - $4) * (r - $4) + (g - $5) * (g - $5) + (b - $6) * (b - $6) ))
  [ "$d" -le 1600 ] || fail "$name: pixel $x,$y is $rgb, not near $4 $5 $6"
}
far() {
  local name=$1 x=$2 y=$3 rgb
  rgb=$(/usr/bin/python3 "$here/lib/pixel_at.py" "$tmp/$name/take/screen.mp4" "$x" "$y") || { fail "$name: no frame"; return; }
  read -r r g b <<<"$rgb"
  local d=$(( (r - $4) * (r - $4) + (g - $5) * (g - $5) + (b - $6) * (b - $6) ))
  [ "$d" -gt 1600 ] || fail "$name: pixel $x,$y is $rgb, the colour that should be absent"
}

desktop_window --color '#00ff00' --title Kept --pos 300,200 --size 200x150 || exit 1
desktop_window --color '#ff00ff' --title Excluded --pos 900,500 --size 300x200 || exit 1
excluded_pid=$DESKTOP_WINDOW_PID

# The area's top left is at 250,150: the green window's client area starts
# 50,50 into the picture, which is the area's own size (scale 1).
take area '{"kind":"area","x":250,"y":150,"w":400,"h":300}'
near area 150 125 0 255 0
far area 20 20 0 255 0

take display '{"kind":"display"}'
near display 1050 600 255 0 255
near display 400 275 0 255 0

take excluding '{"kind":"display"}' ",\"excludePids\":[$excluded_pid]"
far excluding 1050 600 255 0 255
near excluding 400 275 0 255 0

[ "$failures" = 0 ] && echo "record pictures: all passed"
exit $((failures > 0))
