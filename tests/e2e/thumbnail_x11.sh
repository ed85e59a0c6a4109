#!/usr/bin/env bash
# `thumbnail` on a live X11 desktop: a window's picture is its own even while
# another window covers it; a display's picture has the size the width rule
# gives; unknown ids and kinds get their messages; a capture that does not
# answer gets the time-limit message. Titles and paths that are not UTF-8 are
# captured and written as given and reported with U+FFFD.
set -euo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/desktop.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
png() { /usr/bin/python3 "$here/lib/png_pixels.py" "$@"; }

desktop_start || fail "the desktop did not start"
tmp=$DESKTOP_DIR/thumbnail-test
mkdir -p "$tmp"
cd "$tmp"

desktop_window --color '#00ff00' --size 300x200 --pos 300,200 --title Covered
covered=$DESKTOP_WINDOW_ID
desktop_window --color '#ff0000' --size 320x200 --pos 200,150 --title Cover
cover=$DESKTOP_WINDOW_ID
xdotool windowraise "$cover"
_desktop_wait_for "the red window on top" \
  bash -c "[ \"\$(/usr/bin/python3 '$here/lib/screen_pixel.py' 400,300)\" = ff0000 ]" || fail "the cover is not on top"

# thumb <expected status> <expected stderr> <args...>: runs the helper, checks
# its status, its message and, on success, its one result line.
thumb() {
  local want_rc=$1 want_err=$2 rc=0
  shift 2
  "$helper" thumbnail "$@" >out.txt 2>err.txt || rc=$?
  [ "$rc" = "$want_rc" ] || fail "thumbnail $* exited $rc, want $want_rc ($(cat err.txt))"
  [ "$(cat err.txt)" = "$want_err" ] || fail "thumbnail $* said: $(cat err.txt)"
  if [ "$want_rc" = 0 ]; then
    [ "$(cat out.txt)" = "{\"ok\":true,\"path\":\"$3\"}" ] || fail "thumbnail $* printed: $(cat out.txt)"
  else
    [ ! -s out.txt ] || fail "thumbnail $* printed on failure: $(cat out.txt)"
  fi
}

# The covered window comes out whole: its own size (below the width limit)
# and its own colour where the other window lies over it.
frame=$(xwininfo -id "$covered" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x, y}')
read -r cx cy <<<"$frame"
read -r l r t b <<<"$(xprop -id "$covered" _NET_FRAME_EXTENTS | sed -E 's/.*= //; s/,//g')"
thumb 0 "" window "$covered" covered.png 640
# (400,300) on screen is under the red window; in the picture it lies at its
# offset from the frame's corner.
px=$((400 - (cx - l))) py=$((300 - (cy - t)))
got=$(png covered.png "$px,$py" 150,150)
[ "$got" = "$((300 + l + r))x$((200 + t + b))"$'\n'00ff00$'\n'00ff00 ] || fail "covered window picture: $got"

display=$("$helper" sources | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["displays"][0]["id"])')
thumb 0 "" display "$display" d640.png 640
[ "$(png d640.png 120,83)" = $'640x360\nff0000' ] || fail "640 display picture: $(png d640.png 120,83)"
thumb 0 "" display "$display" full.png 3840
[ "$(png full.png 400,300 1000,700)" = $'1920x1080\nff0000\n000000' ] || fail "full display picture: $(png full.png 400,300 1000,700)"
thumb 0 "" display "$display" tiny.png 0
[ "$(png tiny.png)" = 2x2 ] || fail "width 0 gives $(png tiny.png)"
thumb 0 "" display "$display" default.png
[ "$(png default.png)" = 640x360 ] || fail "default width gives $(png default.png)"
thumb 0 "" display "$display" new/dir/rel.png 100x
[ "$(png new/dir/rel.png)" = 640x360 ] || fail "a width that is not a number gives $(png new/dir/rel.png)"

thumb 1 "No display with id 4242." display 4242 x.png
thumb 1 "No window with id 4242 (it may have closed)." window 4242 x.png
thumb 1 'thumbnail takes display or window, not "screen".' screen "$display" x.png
[ ! -e x.png ] || fail "a failed thumbnail left a file"

# Bytes that are not UTF-8 in the window's title and in the path: the file is
# written at the path as given, and the lines carry U+FFFD in their place.
xprop -id "$covered" -format _NET_WM_NAME 8u -set _NET_WM_NAME $'Bad \xff title'
"$helper" thumbnail window "$covered" $'odd\xff.png' 200 >out.txt 2>err.txt || fail "odd path: $(cat err.txt)"
[ "$(cat out.txt)" = $'{"ok":true,"path":"odd\xef\xbf\xbd.png"}' ] || fail "odd path printed: $(cat out.txt)"
case $(png $'odd\xff.png' 100,100) in 200x*$'\n'00ff00) ;; *) fail "odd path picture: $(png $'odd\xff.png' 100,100)" ;; esac
thumb 1 $'thumbnail takes display or window, not "scr\xef\xbf\xbdeen".' $'scr\xffeen' "$display" x.png

advice="Screen Recording may be off for the app that runs vorn's recorder (in development this is Electron.app), or macOS's screen capture service is busy. Check System Settings > Privacy & Security > Screen & System Audio Recording, then try again."
VORN_TEST_SCREEN_HANG="The thumbnail" thumb 1 "The thumbnail got no answer from macOS in 8 s. $advice" display "$display" x.png
echo "thumbnail ok"
