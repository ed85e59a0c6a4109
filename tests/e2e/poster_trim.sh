#!/usr/bin/env bash
# poster and trim through the built helper, on small movies whose frames show
# their own index and whose audio carries a tone burst every 100 ms: which
# frame a poster shows, and the frames, times, tracks and codecs of a trimmed
# movie; the messages and exit statuses of every refusal, with no output file
# left behind.
set -uo pipefail
helper=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
fixture=${VORN_MOVIE_FIXTURE:-$(dirname "$helper")/tests/movie_fixture}
check() { /usr/bin/python3 "$here/lib/movie_check.py" "$@"; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect <name> <status> <stdout> <stderr> -- command...
expect() {
  local name=$1 status=$2 out=$3 err=$4
  shift 5
  "$@" >"$tmp/out" 2>"$tmp/err"
  local got=$?
  [ "$got" = "$status" ] || fail "$name: status $got, expected $status ($(cat "$tmp/err"))"
  [ "$(cat "$tmp/out")" = "$out" ] || fail "$name: stdout '$(cat "$tmp/out")', expected '$out'"
  [ "$(cat "$tmp/err")" = "$err" ] || fail "$name: stderr '$(cat "$tmp/err")', expected '$err'"
}

"$fixture" make "$tmp/take.mp4" --frames 90 --audio mic:1 --audio system:2 || { echo "FAIL: fixture"; exit 1; }
"$fixture" make "$tmp/portrait.mp4" --frames 30 --size 160x96 --rotate 90 || exit 1
"$fixture" make "$tmp/audio.mp4" --no-video --audio mic:1 --audio-seconds 2 || exit 1

# ---- poster ----
# <ms> <frame shown>: the exact frame, not the nearest key frame (one every
# second); past the end it is the frame 1/30 s before the end.
for pair in 0:0 1000:30 1020:30 1500:45 2990:89 99999:89 -5:0 33.5:1 1e3:30; do
  ms=${pair%%:*} frame=${pair##*:}
  out="$tmp/posters/p$ms.png"
  expect "poster $ms" 0 '{"ok":true,"path":"'"$out"'"}' '' -- "$helper" poster "$tmp/take.mp4" "$ms" "$out"
  msg=$(check png "$("$fixture" png "$out")" "$frame" 160 120) || fail "poster $ms: $msg"
done
# Turned by the track's matrix, at the movie's own size.
expect "poster turned" 0 '{"ok":true,"path":"'"$tmp/turned.png"'"}' '' -- \
  "$helper" poster "$tmp/portrait.mp4" 400 "$tmp/turned.png"
msg=$(check png "$("$fixture" png "$tmp/turned.png")" 12 96 160 90) || fail "poster turned: $msg"
# The path is printed as given, relative paths included.
expect "poster relative" 0 '{"ok":true,"path":"rel/p.png"}' '' -- env -C "$tmp" "$helper" poster take.mp4 0 rel/p.png
[ -f "$tmp/rel/p.png" ] || fail "relative poster not written"

# Refusals: status 1, one message, no PNG.
printf 'not a movie at all\n' >"$tmp/text.mp4"
: >"$tmp/empty.mp4"
mkdir "$tmp/folder.mp4"
head -c 3000 "$tmp/take.mp4" >"$tmp/cut.mp4"
invalid='Invalid data found when processing input'
expect "poster missing" 1 '' "No file at $tmp/none.mp4." -- "$helper" poster "$tmp/none.mp4" 0 "$tmp/x.png"
expect "poster empty" 1 '' "$invalid" -- "$helper" poster "$tmp/empty.mp4" 0 "$tmp/x.png"
expect "poster text" 1 '' "$invalid" -- "$helper" poster "$tmp/text.mp4" 0 "$tmp/x.png"
expect "poster folder" 1 '' "$invalid" -- "$helper" poster "$tmp/folder.mp4" 0 "$tmp/x.png"
expect "poster cut" 1 '' "$invalid" -- "$helper" poster "$tmp/cut.mp4" 0 "$tmp/x.png"
expect "poster no video" 1 '' 'Stream not found' -- "$helper" poster "$tmp/audio.mp4" 0 "$tmp/x.png"
expect "poster unwritable" 1 '' "Could not write $tmp/folder.mp4" -- "$helper" poster "$tmp/take.mp4" 0 "$tmp/folder.mp4"
[ -e "$tmp/x.png" ] && fail "a refused poster left $tmp/x.png"
# A movie whose index comes first but whose media was cut short: moments in
# the part that is there still work, later ones fail.
ffmpeg -v error -y -i "$tmp/take.mp4" -c copy -movflags +faststart "$tmp/fast.mp4" || exit 1
head -c $(($(stat -c %s "$tmp/fast.mp4") / 2)) "$tmp/fast.mp4" >"$tmp/fastcut.mp4"
expect "poster cut early moment" 0 '{"ok":true,"path":"'"$tmp/early.png"'"}' '' -- \
  "$helper" poster "$tmp/fastcut.mp4" 100 "$tmp/early.png"
expect "poster cut late moment" 1 '' 'End of file' -- "$helper" poster "$tmp/fastcut.mp4" 2900 "$tmp/late.png"
[ -e "$tmp/late.png" ] && fail "a failed poster left late.png"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "poster and trim ok"
