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
# Paths are bytes: one that is not UTF-8 is written as given and printed with U+FFFD.
expect "poster odd path" 0 '{"ok":true,"path":"'"$tmp"$'/odd\xef\xbf\xbd.png"}' '' -- \
  "$helper" poster "$tmp/take.mp4" 0 "$tmp"$'/odd\xff.png'
[ -f "$tmp"$'/odd\xff.png' ] || fail "poster at an odd path not written"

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

# ---- trim ----
# trim_ok <name> <source> <startMs> <endMs> <durationMs> <checks...>: the
# result line, then each python check over the output's fixture report j.
trim_ok() {
  local name=$1 source=$2 start=$3 end=$4 ms=$5
  shift 5
  local out="$tmp/trims/$name.mp4"
  mkdir -p "$tmp/trims"
  expect "trim $name" 0 '{"durationMs":'"$ms"'}' '' -- "$helper" trim "$source" "$start" "$end" "$out"
  [ -f "$out" ] || return
  local report
  report=$("$fixture" inspect "$out") || { fail "trim $name: output does not read back"; return; }
  msg=$(check true "$report" "$@") || fail "trim $name: $msg"
}
# Shared facts of every trimmed movie with video: H.264 High without
# B-frames tagged BT.709, a key frame at least every 2 s, frames at whole 1/30 s,
# the index at the front of the file.
video_facts=(
  "j['streams'][0]['codec'] == 'h264' and j['streams'][0]['profile'] == 'High'"
  "j['video']['bFrames'] == 0"
  "(j['streams'][0]['primaries'], j['streams'][0]['transfer'], j['streams'][0]['matrix']) == ('bt709', 'bt709', 'bt709')"
  "(lambda p, n: p[0] == 0 and all(b - a <= 60 for a, b in zip(p, p[1:] + [n])))(j['video']['keyFramePositions'], len(j['video']['times']))"
  "all(abs(t - k / 30) < 1e-6 for k, t in enumerate(j['video']['times']))"
  "j['faststart']"
)
shows() { echo "j['video']['indices'] == $1"; }

trim_ok middle "$tmp/take.mp4" 1000 2000 1000 "${video_facts[@]}" "$(shows 'list(range(30, 60))')" \
  "[(s['type'], s['codec'], s['handler'], s['channels'], s['sampleRate']) for s in j['streams'][1:]] == [('audio', 'aac', 'mic', 1, 48000), ('audio', 'aac', 'system', 2, 48000)]" \
  "abs(j['durationS'] - 1.0) < 0.03" \
  "all(abs(m * 10 - round(m * 10)) < 0.03 for a in j['audio'] for m in a['markers'][1:])" \
  "all(len(a['markers']) >= 9 for a in j['audio'])"
trim_ok rounding "$tmp/take.mp4" 0 1250 1267 "$(shows 'list(range(0, 38))')"
trim_ok half-second "$tmp/take.mp4" 1000 1500 500 "$(shows 'list(range(30, 45))')"
trim_ok clamped "$tmp/take.mp4" -400 99999 3000 "$(shows 'list(range(0, 90))')"
trim_ok to-the-end "$tmp/take.mp4" 2500 99999 500 "$(shows 'list(range(75, 90))')"
trim_ok audio-only "$tmp/audio.mp4" 500 1500 1000 \
  "[(s['type'], s['codec'], s['handler'], s['channels']) for s in j['streams']] == [('audio', 'aac', 'mic', 1)]" \
  "'video' not in j" "abs(j['audio'][0]['markers'][-1] - 0.9) < 0.01"
# A variable frame rate comes out at exactly 30 fps, each frame showing the
# newest source picture not after it.
"$fixture" make "$tmp/vfr.mp4" --times 0,0.1,0.5,0.52,0.9,0.95,1.2 --bframes 2 --gop 3 || exit 1
trim_ok variable "$tmp/vfr.mp4" 0 1000 1000 "${video_facts[@]}" \
  "$(shows '[max(i for i, t in enumerate([0, 0.1, 0.5, 0.52, 0.9, 0.95]) if t <= k / 30 + 1e-9) for k in range(30)]')"
# Video that ends before the audio: its last picture fills the rest.
"$fixture" make "$tmp/short.mp4" --frames 30 --audio mic:1 --audio-seconds 2 || exit 1
trim_ok short-video "$tmp/short.mp4" 0 2000 2000 "$(shows 'list(range(30)) + [29] * 30')"
# Every common codec FFmpeg decodes, whether or not the container states the
# picture's size (MP4 leaves that of MPEG-4 Visual to the decoder): the
# trimmed movie has the source's size and frames, and a poster its frame.
for encoder in libx264 libx265 mpeg4 libvpx-vp9 mjpeg prores_ks; do
  source="$tmp/codec-$encoder.mp4"
  [ "$encoder" = prores_ks ] && source="$tmp/codec-$encoder.mov"  # MP4 has no ProRes
  "$fixture" make "$source" --frames 60 --size 176x96 --encoder "$encoder" --audio mic:1 ||
    { fail "fixture with $encoder"; continue; }
  trim_ok "codec-$encoder" "$source" 500 1500 1000 "${video_facts[@]}" "$(shows 'list(range(15, 45))')" \
    "(j['streams'][0]['width'], j['streams'][0]['height']) == (176, 96)" \
    "[(s['codec'], s['channels']) for s in j['streams'][1:]] == [('aac', 1)]"
  out="$tmp/posters/codec-$encoder.png"
  expect "poster $encoder" 0 '{"ok":true,"path":"'"$out"'"}' '' -- "$helper" poster "$source" 1000 "$out"
  msg=$(check png "$("$fixture" png "$out")" 30 176 96) || fail "poster $encoder: $msg"
done
# A take's own screen.mp4 (the take writer's H.264, its audio beside it)
# keeps its coded pictures from the first key frame of the cut on, and only
# the frames before that key frame are encoded again; the result is the
# same 30 fps movie from 0 as any trim gives. Cuts counted in the take's
# frames around its second key frame K (the next one is N): on K, one frame
# after, one before (and one before N), both ends between K and N (nothing
# to copy), the whole take, and half a second.
copy_check() { /usr/bin/python3 "$here/lib/trim_copy.py" "$@"; }
"$fixture" make "$tmp/moving.mp4" --frames 150 --size 320x240 --audio mic:1 || exit 1
"$fixture" take "$tmp/moving.mp4" "$tmp/take-video.mp4" || exit 1
ffmpeg -v error -y -i "$tmp/take-video.mp4" -i "$tmp/moving.mp4" -map 0:v -map 1:a -c copy "$tmp/screen.mp4" || exit 1
keys=$(check get "$("$fixture" inspect "$tmp/screen.mp4")" "j['video']['keyFramePositions']")
# name first frames head (-1: nothing copied)
cuts=$(/usr/bin/python3 -c '
import json, sys
keys = json.loads(sys.argv[1])
K, N = keys[1], keys[2]
assert N - K - 2 >= 15 and K >= 5 and len(keys) >= 3, keys


def head(first, frames):
    """Frames encoded again before the copy; -1: nothing copied."""
    for i, k in enumerate(keys):
        if k < first:
            continue
        if k >= first + frames or k - first >= 60:
            return -1
        # One frame before an IDR picture numbered like the encoder s own
        # first (x264 numbers them 0, 1, 0, ...): the copy starts a key later.
        if k - first == 1 and i % 2 == 0:
            continue
        return k - first
    return -1


for name, first, frames in [("on-key", K, 60), ("after-key", K + 1, 60), ("before-key", K - 1, 60),
                            ("before-even-key", N - 1, 60), ("one-group", K + 1, N - K - 2), ("whole", 0, 150),
                            ("half-second", K - 5, 15)]:
    print(name, first, min(frames, 150 - first), head(first, min(frames, 150 - first)))' "$keys") ||
  fail "key frames of the take: $keys"
mapfile -t cut_rows <<<"$cuts"
for row in "${cut_rows[@]}"; do
  read -r name first frames head <<<"$row"
  start=$(/usr/bin/python3 -c "print('%.4f' % ($first * 1000 / 30))")
  end=$(/usr/bin/python3 -c "print('%.4f' % (($first + $frames) * 1000 / 30))")
  ms=$(/usr/bin/python3 -c "print(int($frames * 1000 / 30 + 0.5))")
  trim_ok "copy-$name" "$tmp/screen.mp4" "$start" "$end" "$ms" "${video_facts[@]}" \
    "$(shows "list(range($first, $first + $frames))")" \
    "[(s['codec'], s['channels']) for s in j['streams'][1:]] == [('aac', 1)]"
  msg=$(copy_check "$tmp/screen.mp4" "$tmp/trims/copy-$name.mp4" "$first" "$frames" "$head") ||
    fail "trim copy-$name: $msg"
done
# Recordings of any other shape are encoded again whole: B-frames, another
# frame rate, HEVC, and H.264 with other parameter sets than the trim's
# encoder writes (FFmpeg's own x264 settings).
"$fixture" make "$tmp/shape-bframes.mp4" --frames 90 --size 320x240 --bframes 2 --gop 30 || exit 1
"$fixture" take "$tmp/moving.mp4" "$tmp/shape-25fps.mp4" 25 || exit 1
"$fixture" make "$tmp/shape-hevc.mp4" --frames 90 --size 320x240 --encoder libx265 || exit 1
"$fixture" make "$tmp/shape-x264.mp4" --frames 90 --size 320x240 --gop 30 || exit 1
for shape in bframes 25fps hevc x264; do
  trim_ok "shape-$shape" "$tmp/shape-$shape.mp4" 1000 2500 1500 "${video_facts[@]}"
  msg=$(copy_check "$tmp/shape-$shape.mp4" "$tmp/trims/shape-$shape.mp4" 30 45 -1) || fail "trim shape-$shape: $msg"
done
# Leftovers of an interrupted save beside the output go; an old output is replaced.
touch "$tmp/trims/middle.mp4.sb-1234" "$tmp/trims/middle.mp4.sb-x"
trim_ok middle "$tmp/take.mp4" 1000 2000 1000 "$(shows 'list(range(30, 60))')"
ls "$tmp/trims" | grep -q 'sb-' && fail "trim left .sb- leftovers"

"$fixture" make "$tmp/video.mp4" --frames 90 || exit 1
printf '1\n00:00:00,000 --> 00:00:01,000\nhello\n' >"$tmp/words.srt"
ffmpeg -v error -y -i "$tmp/words.srt" -c:s mov_text "$tmp/words.mp4" || exit 1
short='A trim must keep at least 500 ms inside the recording (3000 ms long).'
expect "trim missing" 1 '' "No file at $tmp/none.mp4." -- "$helper" trim "$tmp/none.mp4" 0 1000 "$tmp/t.mp4"
expect "trim odd path" 1 '' "No file at $tmp"$'/none\xef\xbf\xbd.mp4.' -- \
  "$helper" trim "$tmp"$'/none\xff.mp4' 0 1000 "$tmp/t.mp4"
expect "trim too short" 1 '' "$short" -- "$helper" trim "$tmp/video.mp4" 1000 1499 "$tmp/t.mp4"
expect "trim past the end" 1 '' "$short" -- "$helper" trim "$tmp/video.mp4" 5000 6000 "$tmp/t.mp4"
expect "trim empty" 1 '' "$invalid" -- "$helper" trim "$tmp/empty.mp4" 0 1000 "$tmp/t.mp4"
expect "trim text" 1 '' "$invalid" -- "$helper" trim "$tmp/text.mp4" 0 1000 "$tmp/t.mp4"
expect "trim folder" 1 '' "$invalid" -- "$helper" trim "$tmp/folder.mp4" 0 1000 "$tmp/t.mp4"
expect "trim cut" 1 '' "$invalid" -- "$helper" trim "$tmp/cut.mp4" 0 1000 "$tmp/t.mp4"
expect "trim no tracks" 1 '' "$tmp/words.mp4 has no video or audio to trim." -- \
  "$helper" trim "$tmp/words.mp4" 0 1000 "$tmp/t.mp4"
expect "trim cut short" 1 '' "Could not decode $tmp/fastcut.mp4: End of file" -- \
  "$helper" trim "$tmp/fastcut.mp4" 0 3000 "$tmp/t.mp4"
# Media whose every picture and sound is zeros: nothing decodes, which is a
# failed read, not an empty result.
/usr/bin/python3 -c '
import sys
d = bytearray(open(sys.argv[1], "rb").read())
start, end = d.find(b"mdat") + 4, d.find(b"moov") - 8
d[start:end] = bytes(end - start)
open(sys.argv[2], "wb").write(d)' "$tmp/take.mp4" "$tmp/zeros.mp4"
expect "trim zeros" 1 '' "Could not decode $tmp/zeros.mp4: $invalid" -- "$helper" trim "$tmp/zeros.mp4" 0 1000 "$tmp/t.mp4"
expect "poster zeros" 1 '' "$invalid" -- "$helper" poster "$tmp/zeros.mp4" 500 "$tmp/x.png"
expect "trim into a missing folder" 1 '' 'No such file or directory' -- \
  "$helper" trim "$tmp/video.mp4" 0 1000 "$tmp/nowhere/t.mp4"
expect "trim onto a folder" 1 '' 'Is a directory' -- "$helper" trim "$tmp/video.mp4" 0 1000 "$tmp/folder.mp4"
[ -d "$tmp/folder.mp4" ] || fail "trim removed a folder given as its output"
ln -s video.mp4 "$tmp/same.mp4"
expect "trim onto its own input" 1 '' "Could not write $tmp/same.mp4: it is the recording being trimmed." -- \
  "$helper" trim "$tmp/video.mp4" 0 1000 "$tmp/same.mp4"
msg=$(check true "$("$fixture" inspect "$tmp/video.mp4")" "len(j['video']['indices']) == 90") || fail "trim onto its input: $msg"
[ -e "$tmp/t.mp4" ] && fail "a refused trim left t.mp4"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "poster and trim ok"
