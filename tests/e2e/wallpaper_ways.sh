#!/usr/bin/env bash
# wallpaper on the headless desktop: the file way (feh's ~/.fehbg, GNOME's
# picture-uri) with its reduced decode, the capture way (the root window's
# background pixmap), the silent fallback, and the failures.
set -euo pipefail
helper=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/desktop.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }

# expect_result JSON-LINE PATH WIDTH HEIGHT SOURCE: the line, and a JPEG of
# that size at PATH.
expect_result() {
  /usr/bin/python3 - "$@" <<'EOF' || fail "result $1"
import json, sys
line, path, w, h, source = sys.argv[1:]
r = json.loads(line)
assert list(r) == ["ok", "path", "width", "height", "source"], list(r)
assert r == {"ok": True, "path": path, "width": int(w), "height": int(h), "source": source}, r
with open(path, "rb") as f:
    data = f.read()
assert data[:3] == b"\xff\xd8\xff", "not a JPEG"
EOF
  local size
  size=$(/usr/bin/python3 "$here/lib/image_info.py" "$2")
  [ "$size" = "$3 $4" ] || fail "$2 is $size, not $3 $4"
}

# run_helper ARGS...: stdout in $out, stderr in $err, status in $status.
run_helper() {
  set +e
  out=$("$helper" "$@" 2>"$DESKTOP_DIR/stderr")
  status=$?
  set -e
  err=$(cat "$DESKTOP_DIR/stderr")
}

desktop_start
cd "$HOME"
pics=$HOME/pictures
mkdir -p "$pics"
make_picture() {  # COLOUR WxH FILE
  ffmpeg -nostdin -loglevel error -f lavfi -i "color=c=$1:s=$2" -frames:v 1 -y "$3"
}
make_picture 0x20c040 6016x3384 "$pics/six-k.jpg"
make_picture 0x2040c0 3384x6016 "$pics/portrait.jpg"
make_picture 0xc02040 800x600 "$pics/root.png"
echo "not a picture" >"$pics/notes.txt"

# Nothing configured and nothing drawn on the root: no desktop picture.
run_helper wallpaper out/none.jpg
[ "$status" = 1 ] || fail "no wallpaper at all exited $status: $out"
[ "$err" = "macOS did not show the desktop picture." ] || fail "no wallpaper said: $err"
[ -z "$out" ] || fail "no wallpaper printed: $out"

# The capture way: the root window's background pixmap, sized by the display.
feh --no-fehbg --bg-fill "$pics/root.png"
run_helper wallpaper out/screen.jpg
expect_result "$out" out/screen.jpg 1920 1080 screen
[ -z "$err" ] || fail "capture way wrote to stderr: $err"
/usr/bin/python3 "$here/lib/image_info.py" out/screen.jpg 960,540=c02040 10,10=c02040 || fail "captured colour"
run_helper wallpaper out/small.jpg 1000
expect_result "$out" out/small.jpg 1000 562 screen

# The file way through feh's script: the 6K picture comes out 3840 wide.
printf "#!/bin/sh\nfeh --no-fehbg --bg-fill '%s' \n" "$pics/six-k.jpg" >"$HOME/.fehbg"
run_helper wallpaper out/file.jpg
expect_result "$out" out/file.jpg 3840 2160 file
/usr/bin/python3 "$here/lib/image_info.py" out/file.jpg 100,100=20c040 3800,2100=20c040 || fail "decoded colour"
# A maxWidth that is not a number is the default.
run_helper wallpaper out/default.jpg wide
expect_result "$out" out/default.jpg 3840 2160 file
run_helper wallpaper out/640.jpg 640
expect_result "$out" out/640.jpg 640 360 file
# A portrait picture is bounded by its height.
printf "feh --bg-max '%s'\n" "$pics/portrait.jpg" >"$HOME/.fehbg"
run_helper wallpaper out/portrait.jpg
expect_result "$out" out/portrait.jpg 2160 3840 file

# A setting that names a directory or a file that is no picture: the capture
# way, without a word.
for bad in "$pics" "$pics/notes.txt" "$pics/missing.jpg"; do
  printf "feh --bg-fill '%s'\n" "$bad" >"$HOME/.fehbg"
  run_helper wallpaper out/fallback.jpg 1000
  expect_result "$out" out/fallback.jpg 1000 562 screen
  [ -z "$err" ] || fail "fallback from $bad wrote to stderr: $err"
done
rm -f "$HOME/.fehbg"

# GNOME's setting, in a session that says it is GNOME.
export GSETTINGS_BACKEND=keyfile
gsettings set org.gnome.desktop.background picture-uri "file://$pics/six-k.jpg"
run_helper wallpaper out/gnome.jpg 2000
[ "$status" = 0 ] || fail "gnome: $err"
# Outside GNOME the user's own value still counts (no other setting names one).
expect_result "$out" out/gnome.jpg 2000 1125 file
XDG_CURRENT_DESKTOP=GNOME run_helper wallpaper out/gnome2.jpg 2000
expect_result "$out" out/gnome2.jpg 2000 1125 file

# The file way that cannot write its JPEG reports that, and takes no second way.
mkdir -p out/taken.jpg
run_helper wallpaper out/taken.jpg
[ "$status" = 1 ] || fail "unwritable JPEG exited $status"
[ "$err" = "Could not write out/taken.jpg" ] || fail "unwritable JPEG said: $err"
[ -z "$out" ] || fail "unwritable JPEG printed: $out"

desktop_stop
echo "wallpaper ways ok"
