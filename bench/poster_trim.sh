#!/usr/bin/env bash
# poster and trim of the helper against the ffmpeg command line doing the same
# job, as whole processes on recordings made like a take's screen.mp4: a
# moving test card with noise at 1920 × 1080, written through the take
# writer's own real-time H.264 input (movie_fixture take), so that trim
# copies what it can as it does for a real take:
#   trim:    helper trim in 5000 55000 out   vs   ffmpeg -ss 5 -to 55 -i in with
#            the take writer's x264 settings (the preset its tuning picks here)
#   poster:  helper poster in T out.png   vs   ffmpeg -ss T -i in -frames:v 1 out.png,
#            T one frame before a key frame (the costliest moment to decode)
#   trim10:  the same trim of a 10-minute take (ten copies of the minute joined
#            without re-encoding), keeping all but its first and last minute
# Rounds alternate between the two so that background load hits both alike;
# medians and their ratio are printed.
#   bench/poster_trim.sh [helper] [rounds] [rounds of the 10-minute case] [cases]
# cases: any of "trim poster trim10" (all three unless told), e.g. "poster"
# to measure the poster alone.
set -euo pipefail
cd "$(dirname "$0")/.."
helper=$(realpath "${1:-build/vorn-recorder-helper}")
rounds=${2:-5}
rounds10=${3:-1}
cases=" ${4:-trim poster trim10} "
fixture=${VORN_MOVIE_FIXTURE:-$(dirname "$helper")/tests/movie_fixture}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Content that changes every frame, the costly case for both decoding and
# encoding; nearly lossless on its way into the take writer.
echo "making the 60 s take..."
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30" -t 60 \
  -c:v libx264 -preset ultrafast -qp 10 -pix_fmt yuv420p "$work/source.mp4"
"$fixture" take "$work/source.mp4" "$work/screen.mp4"
if [[ $cases == *" trim10 "* ]]; then
  echo "making the 10-minute take..."
  for _ in $(seq 10); do echo "file '$work/screen.mp4'"; done >"$work/ten.txt"
  ffmpeg -v error -y -f concat -safe 0 -i "$work/ten.txt" -c copy -movflags +faststart "$work/screen10.mp4"
fi

# The take writer's x264 preset for 1080p at 30 fps on this machine's cores
# (the rule in platform/video/EncoderTuning.cpp).
cores=$(nproc)
preset=$(awk -v c="$cores" 'BEGIN { p = 1920 * 1080 * 30; pc = p / c;
  if (pc <= 24e6 && p <= 100e6) print "veryfast"; else if (pc <= 32e6) print "superfast"; else print "ultrafast" }')

# One frame before the first key frame after 30 s.
key=$(ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 "$work/screen.mp4" |
  awk 'NR > 900 && /K/ && !k { k = NR - 1 } END { print k }')
poster_ms=$(awk -v k="$key" 'BEGIN { printf "%.3f", (k - 1) * 1000 / 30 }')
poster_s=$(awk -v k="$key" 'BEGIN { printf "%.5f", (k - 1) / 30 }')

ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

ffmpeg_cut() {
  ffmpeg -v error -y -ss "$2" -to "$3" -i "$1" -an -r 30 -c:v libx264 -profile:v high -preset "$preset" \
    -b:v 4976640 -g 60 -bf 0 -coder cabac -color_primaries bt709 -color_trc bt709 -colorspace bt709 \
    -movflags +faststart "$work/ffmpeg.mp4"
}
helper_trim() { "$helper" trim "$work/screen.mp4" 5000 55000 "$work/helper.mp4"; }
ffmpeg_trim() { ffmpeg_cut "$work/screen.mp4" 5 55; }
helper_trim10() { "$helper" trim "$work/screen10.mp4" 60000 540000 "$work/helper.mp4"; }
ffmpeg_trim10() { ffmpeg_cut "$work/screen10.mp4" 60 540; }
helper_poster() { "$helper" poster "$work/screen.mp4" "$poster_ms" "$work/helper.png"; }
ffmpeg_poster() { ffmpeg -v error -y -ss "$poster_s" -i "$work/screen.mp4" -frames:v 1 "$work/ffmpeg.png"; }

compare() {
  local name=$1 aim=$2 n=$3 a=() b=()
  for ((i = 1; i <= n; i++)); do
    if ((i % 2)); then
      a+=("$(ms "helper_$name")")
      b+=("$(ms "ffmpeg_$name")")
    else
      b+=("$(ms "ffmpeg_$name")")
      a+=("$(ms "helper_$name")")
    fi
  done
  local ma mb
  ma=$(printf '%s\n' "${a[@]}" | median)
  mb=$(printf '%s\n' "${b[@]}" | median)
  echo "$name: helper ${ma} ms (${a[*]}), ffmpeg ${mb} ms (${b[*]})"
  awk -v a="$ma" -v b="$mb" -v aim="$aim" -v n="$name" \
    'BEGIN { printf "%s: ffmpeg / helper = %.2f (aim: at least %s)\n", n, b / a, aim }'
}

echo "x264 preset: $preset on $cores cores; $rounds rounds each, $rounds10 of the 10-minute trim"
echo "poster at $poster_ms ms (frame $((key - 1)), before the key frame $key)"
[[ $cases != *" trim "* ]] || compare trim 5 "$rounds"
[[ $cases != *" poster "* ]] || compare poster 3 "$rounds"
[[ $cases != *" trim10 "* ]] || compare trim10 20 "$rounds10"
