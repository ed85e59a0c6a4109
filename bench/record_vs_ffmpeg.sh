#!/usr/bin/env bash
# What a take costs against ffmpeg's own screen recording of the same scene:
# 1920x1080 at 30 fps for S seconds (default 20) of a constantly moving
# screen and of a still one, inside the headless desktop. For each it prints
# CPU seconds and peak memory per recorded second with the ratios to ffmpeg,
# frames per recorded second, how long the "started" line took after the
# configuration line, and the "stopped" line after "stop".
#
# ffmpeg: -f x11grab -framerate 30 -c:v libx264 -profile:v high -b:v 4976640
# -g 60 -bf 0, with the preset the helper's writer picks for this size on
# this machine, without the pointer (the helper does not draw it either).
#
# While `record` cannot yet take a whole take, the helper's side is the
# capture stream alone (build/bench/x11_stream_rate: capture, damage, NV12
# conversion, no encoder), and the lines say so.
#
# usage: bench/record_vs_ffmpeg.sh [seconds]   (after ./scripts/build.sh)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
build=${BUILD_DIR:-$root/build}
helper=$build/vorn-recorder-helper
streamer=$build/bench/x11_stream_rate
for tool in "$helper" "$streamer" /usr/bin/time ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "record_vs_ffmpeg: $tool is missing (build first)" >&2; exit 1; }
done
size=1920x1080
fps=30
preset=$("$streamer" --preset --size "$size" --fps "$fps")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$root/scripts/desktop.sh"
desktop_start || exit 1

# frames FILE: the number of video frames in a movie.
frames() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" 2>/dev/null
}

# ffmpeg_take NAME: records the scene with ffmpeg; sets CPU, PEAK_MB, FPS.
ffmpeg_take() {
  local out="$work/$1-ffmpeg.mp4"
  /usr/bin/time -f '%U %S %M' -o "$work/$1-ffmpeg.time" \
    ffmpeg -hide_banner -loglevel error -nostdin -f x11grab -draw_mouse 0 -framerate "$fps" -video_size "$size" \
    -i "$DISPLAY" -t "$seconds" -c:v libx264 -preset "$preset" -profile:v high -b:v 4976640 -g 60 -bf 0 \
    -pix_fmt yuv420p -y "$out" || return 1
  read -r user sys kib <"$work/$1-ffmpeg.time"
  CPU=$(echo "($user + $sys) / $seconds" | bc -l)
  PEAK_MB=$(echo "$kib / 1024" | bc -l)
  FPS=$(echo "$(frames "$out") / $seconds" | bc -l)
}

# helper_take NAME: records the scene with `record`; sets CPU, PEAK_MB, FPS,
# START_MS, STOP_MS and KIND. Returns 1 when `record` does not start a take.
helper_take() {
  local dir="$work/$1-take" line t0 t1 started=""
  coproc REC { /usr/bin/time -f '%U %S %M' -o "$work/$1-helper.time" "$helper" record 2>"$work/$1-helper.err"; }
  local pid=$REC_PID in=${REC[1]} out=${REC[0]}
  t0=$(date +%s%N)
  printf '{"outDir":"%s","target":{"kind":"display"},"fps":%d}\n' "$dir" "$fps" >&"$in"
  while read -r -t 20 line <&"$out"; do
    case $line in
      *'"type":"started"'*) started=1; break ;;
      *'"type":"error"'*) break ;;
    esac
  done
  t1=$(date +%s%N)
  if [ -z "$started" ]; then
    exec {in}>&-
    wait "$pid" 2>/dev/null
    return 1
  fi
  START_MS=$(( (t1 - t0) / 1000000 ))
  sleep "$seconds"
  t0=$(date +%s%N)
  echo stop >&"$in"
  while read -r -t 30 line <&"$out"; do case $line in *'"type":"stopped"'*) break ;; esac; done
  t1=$(date +%s%N)
  STOP_MS=$(( (t1 - t0) / 1000000 ))
  exec {in}>&-
  wait "$pid"
  read -r user sys kib <"$work/$1-helper.time"
  CPU=$(echo "($user + $sys) / $seconds" | bc -l)
  PEAK_MB=$(echo "$kib / 1024" | bc -l)
  FPS=$(echo "$(frames "$dir/screen.mp4") / $seconds" | bc -l)
  KIND="record"
}

# stream_take NAME: the capture stream alone; sets CPU, PEAK_MB, FPS, START_MS, KIND.
# (STOP_MS: "-", there is no take to stop.)
stream_take() {
  local report
  report=$("$streamer" --seconds "$seconds" --size "$size" --fps "$fps") || return 1
  CPU=$(awk '/^  cpu/{print $3}' <<<"$report")
  PEAK_MB=$(awk '/^  peak/{print $3}' <<<"$report")
  FPS=$(awk '/^  pictures\/s/{print $2}' <<<"$report")
  START_MS=$(awk '/^  start/{print $2}' <<<"$report")
  STOP_MS=-
  KIND="stream alone (no encoder)"
}

scene() {
  local name=$1
  shift
  desktop_window "$@" >/dev/null || { echo "record_vs_ffmpeg: the $name scene did not appear" >&2; return 1; }
  local scene_pid=$DESKTOP_WINDOW_PID
  ffmpeg_take "$name" || { echo "record_vs_ffmpeg: ffmpeg failed" >&2; return 1; }
  local f_cpu=$CPU f_mb=$PEAK_MB f_fps=$FPS
  helper_take "$name" || stream_take "$name" || { echo "record_vs_ffmpeg: the helper failed" >&2; return 1; }
  printf '%-7s %-27s cpu %.3f s/s (ffmpeg %.3f, ratio %.2f)  peak %.0f MB (ffmpeg %.0f, ratio %.2f)  frames %.1f/s (ffmpeg %.1f)  started after %s ms  stopped after %s ms\n' \
    "$name" "$KIND" "$CPU" "$f_cpu" "$(echo "$CPU / $f_cpu" | bc -l)" "$PEAK_MB" "$f_mb" \
    "$(echo "$PEAK_MB / $f_mb" | bc -l)" "$FPS" "$f_fps" "$START_MS" "$STOP_MS"
  desktop_close "$scene_pid"
}

echo "1920x1080 at $fps fps for $seconds s, x264 preset $preset (aims: cpu ratio <= 0.5 moving, <= 0.1 still; memory <= 0.5)"
# A full-screen window whose colour and bar change every 16 ms: every
# picture is new.
scene moving --colors '#cc3333,#3333cc,#33cc33' --bar --interval-ms 16 --size "$size" --pos 0,0
scene still --color '#3366cc' --size 800x600 --pos 200,200
desktop_stop
