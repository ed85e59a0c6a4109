#!/usr/bin/env bash
# poster and trim of the helper against the ffmpeg command line doing the same
# job, as whole processes on a 60 s 1920 × 1080 recording made like a take's
# screen.mp4 (H.264 High, 4 976 640 bit/s, a key frame every 2 s, no
# B-frames, BT.709):
#   trim:   helper trim in 5000 55000 out   vs   ffmpeg -ss 5 -to 55 -i in with
#           the take writer's x264 settings (the preset its tuning picks here)
#   poster: helper poster in 31900 out.png   vs   ffmpeg -ss 31.9 -i in -frames:v 1 out.png
#           (just before a key frame: the costliest moment to decode)
# Rounds alternate between the two so that background load hits both alike;
# medians and their ratio are printed.
#   bench/poster_trim.sh [helper] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
helper=$(realpath "${1:-build/vorn-recorder-helper}")
rounds=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input="$work/screen.mp4"

# Content that changes every frame (a moving test card with noise), the
# costly case for both decoding and encoding.
echo "making the 60 s recording..."
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30" -t 60 \
  -c:v libx264 -profile:v high -preset veryfast -b:v 4976640 -g 60 -bf 0 -coder cabac -pix_fmt yuv420p \
  -color_primaries bt709 -color_trc bt709 -colorspace bt709 -movflags +faststart "$input"

# The take writer's x264 preset for 1080p at 30 fps on this machine's cores
# (the rule in platform/video/EncoderTuning.cpp).
cores=$(nproc)
preset=$(awk -v c="$cores" 'BEGIN { p = 1920 * 1080 * 30; pc = p / c;
  if (pc <= 16e6 && p <= 125e6) print "veryfast"; else if (pc <= 40e6) print "superfast"; else print "ultrafast" }')

ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

helper_trim() { "$helper" trim "$input" 5000 55000 "$work/helper.mp4"; }
ffmpeg_trim() {
  ffmpeg -v error -y -ss 5 -to 55 -i "$input" -an -r 30 -c:v libx264 -profile:v high -preset "$preset" \
    -b:v 4976640 -g 60 -bf 0 -coder cabac -color_primaries bt709 -color_trc bt709 -colorspace bt709 \
    -movflags +faststart "$work/ffmpeg.mp4"
}
helper_poster() { "$helper" poster "$input" 31900 "$work/helper.png"; }
ffmpeg_poster() { ffmpeg -v error -y -ss 31.9 -i "$input" -frames:v 1 "$work/ffmpeg.png"; }

compare() {
  local name=$1 aim=$2 a=() b=()
  for ((i = 1; i <= rounds; i++)); do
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

echo "x264 preset: $preset on $cores cores; $rounds rounds each"
compare trim 1.3
compare poster 3
