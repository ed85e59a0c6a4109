#!/usr/bin/env bash
# What recording the microphone and the system audio beside the screen costs,
# against ffmpeg recording the same: 1920x1080 at 30 fps of a full-screen
# moving test card inside the headless desktop, while a tone plays into the
# test microphone (micfeed → virtmic) and music-like noise into the system
# output (sysaudio). ROUNDS rounds of SECONDS each, the helper, the helper
# with the tests' camera as well (1280x720 at 30 fps on the PipeWire
# desktop: what a camera adds to a take), the helper without audio (what the
# audio itself adds) and ffmpeg taking turns. Per run: CPU seconds and peak
# memory per recorded second (/usr/bin/time, the helper alone: the camera's
# producer is a process of its own, its CPU only noted for scale) and video
# frames per recorded second of screen.mp4 and of camera.mp4 (a recorder
# that drops pictures saves their cost: 30 is every frame); the summary
# gives the medians, the helper/ffmpeg ratios (aim: at most half of
# ffmpeg's) and what the camera adds over the helper with audio only.
#
# Seen on this kind of machine (8 cores, other builds running), 3 rounds of
# 20 s: helper 0.61 CPU s/s, 5.4 MB peak per recorded s, 30.1 frames/s; with
# the camera 1.03 CPU s/s, 7.6 MB, 30.1 frames/s of screen and 30.1 of camera
# (the camera adds 0.42 CPU s/s and 2.2 MB per recorded s; the producer
# itself used 0.04 CPU s/s); the helper without audio 0.54 (the audio adds
# 0.065: AAC of both tracks about 0.035); ffmpeg 0.77, 24.6 MB, 30.0
# frames/s (a run before, on a busier machine: helper 0.68, with the camera
# 1.13, ffmpeg 0.81). ffmpeg dropped pictures with its default queue in
# earlier runs (28.1 frames/s); with -thread_queue_size 1024 it used 1.3 CPU
# s/s and 1.6 GB and lagged its sound by over a second. A/V offset, picture
# minus sound: helper median 20 ms (worst 32), ffmpeg median 142 ms (worst
# 153; 595 and 912 in an earlier run). Once the test microphone fell silent
# from the first round's ffmpeg run on, for ffmpeg as for the helper, and the
# A/V offset found no clicks ("missing events"): run it again then.
#
# Then the A/V offset, measured as tests/e2e/record_av_sync.sh does: a window
# flashes as a click plays into the microphone (tests/e2e/lib/av_flash.py),
# once in a helper take and once in an ffmpeg recording; the median and the
# worst of six events, picture minus sound, in ms.
#
# ffmpeg: -f x11grab -framerate 30 (its default queue of pictures, as
# bench/record_vs_ffmpeg.sh; a long one holds up to a second of raw 1080p
# pictures and made its picture lag its sound by more than that) plus
# -f pulse virtmic (mono) and -f pulse sysaudio.monitor (stereo), 20 ms
# fragments, into one file; libx264 -profile:v high -b:v
# 4976640 -g 60 -bf 0 with the preset the helper picks for this size on this
# machine, AAC 128 kbit/s mono and 160 kbit/s stereo at 48 kHz.
#
# usage: bench/record_audio_vs_ffmpeg.sh [seconds [rounds]]   (defaults 20
# and 3; after ./scripts/build.sh; about 6 minutes with the defaults).
# RECORD_BENCH_KEEP=1 keeps the working directory.
set -uo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
rounds=${2:-3}
case $seconds$rounds in *[!0-9]*) echo "usage: $0 [seconds [rounds]]   (whole numbers)" >&2; exit 2 ;; esac
build=${BUILD_DIR:-$root/build}
helper=$build/vorn-recorder-helper
streamer=$build/bench/x11_stream_rate
export VORN_TEST_CAMERA=$build/tests/test_camera
for tool in "$helper" "$streamer" "$VORN_TEST_CAMERA" /usr/bin/time /usr/bin/python3 ffmpeg ffprobe ffplay sox paplay; do
  command -v "$tool" >/dev/null || { echo "record_audio_vs_ffmpeg: $tool is missing (build first)" >&2; exit 1; }
done
size=1920x1080
fps=30
preset=$("$streamer" --preset --size "$size" --fps "$fps")
work=$(mktemp -d)
if [ -n "${RECORD_BENCH_KEEP:-}" ]; then
  trap 'echo "record_audio_vs_ffmpeg: kept $work" >&2' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
note() { echo "record_audio_vs_ffmpeg: $*" >&2; }

source "$root/scripts/desktop.sh"
VORN_DESKTOP_AUDIO=pipewire desktop_start || exit 1
# The camera only draws while a take reads it, so it idles through the other runs.
desktop_camera || exit 1
camera_id=$("$helper" sources | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["cameras"][0]["id"])') ||
  { note "sources lists no camera"; exit 1; }
camera_cpu() { awk '{ print ($14 + $15) / 100 }' "/proc/$DESKTOP_CAMERA_PID/stat"; }

# sound_start SECONDS: a tone into the microphone and noise into the output
# for that long (and a little more).
sound_start() {
  local length=$(($1 + 3))
  (sox -n -t wav - synth "$length" sine 440 vol 0.3 2>/dev/null | paplay -d micfeed) &
  desktop_track $!
  (sox -n -t wav -c 2 - synth "$length" pinknoise vol 0.3 2>/dev/null | paplay -d sysaudio) &
  desktop_track $!
}

# helper_take DIR SECONDS [COMMAND [AUDIO_JSON]]: a take of the display with
# the microphone and the system audio (or AUDIO_JSON in their place), stopped
# SECONDS after its "started" line, or once COMMAND has run.
helper_take() {
  local dir=$1 length=$2 line started="" audio=${4-',"micId":"default","systemAudio":true'}
  mkdir -p "$dir"
  coproc REC { /usr/bin/time -f '%U %S %M' -o "$dir/time" "$helper" record 2>"$dir/helper.err"; }
  local pid=$REC_PID in=${REC[1]} out=${REC[0]}
  printf '{"outDir":"%s","target":{"kind":"display"},"fps":%d%s}\n' "$dir/take" "$fps" "$audio" >&"$in"
  while read -r -t 20 line <&"$out"; do
    case $line in
      *'"type":"started"'*) started=1; break ;;
      *'"type":"error"'*) break ;;
    esac
  done
  if [ -z "$started" ]; then
    exec {in}>&-
    wait "$pid" 2>/dev/null
    note "the helper did not start: ${line:-no answer} $(tail -n 3 "$dir/helper.err")"
    return 1
  fi
  # The level lines keep coming: read them away so that the pipe never fills.
  # (Through a copy: a coprocess's own descriptors stay out of subshells.)
  local lines
  exec {lines}<&"$out"
  cat <&"$lines" >"$dir/out" &
  local reader=$!
  exec {lines}<&-
  if [ -n "${3:-}" ]; then eval "$3"; else sleep "$length"; fi
  echo stop >&"$in"
  exec {in}>&-
  wait "$pid"
  wait "$reader"
}

# ffmpeg_take DIR SECONDS [COMMAND]: ffmpeg's recording of the same; with
# COMMAND, for as long as that runs.
ffmpeg_take() {
  local dir=$1 length=$2
  mkdir -p "$dir"
  /usr/bin/time -f '%U %S %M' -o "$dir/time" \
    ffmpeg -hide_banner -nostdin -nostats -loglevel info \
    -f x11grab -draw_mouse 0 -framerate "$fps" -video_size "$size" -i "$DISPLAY" \
    -thread_queue_size 64 -f pulse -channels 1 -sample_rate 48000 -fragment_size 3840 -i virtmic \
    -thread_queue_size 64 -f pulse -channels 2 -sample_rate 48000 -fragment_size 7680 -i sysaudio.monitor \
    -map 0:v -map 1:a -map 2:a -t "$length" \
    -c:v libx264 -preset "$preset" -profile:v high -b:v 4976640 -g 60 -bf 0 -pix_fmt yuv420p \
    -c:a aac -b:a:0 128k -b:a:1 160k -ar 48000 -metadata:s:a:0 handler_name=mic -metadata:s:a:1 handler_name=system \
    -y "$dir/ffmpeg.mp4" 2>"$dir/ffmpeg.log" &
  local pid=$!
  if [ -n "${3:-}" ]; then
    # ffmpeg's first picture comes a moment after it starts.
    desktop_wait_for "ffmpeg's first picture" grep -q '^Output #0' "$dir/ffmpeg.log"
    eval "$3"
    kill -INT "$pid" 2>/dev/null
  fi
  wait "$pid"
}

# frames MOVIE: the number of pictures in MOVIE's video, empty without one.
frames() {
  [ -e "$1" ] && ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}

# per_second DIR SECONDS MOVIE [CAMERA_MOVIE]: "<cpu s per s> <peak MB per s>
# <frames per s> <camera frames per s>" of a run ("-" for a run without a
# camera).
per_second() {
  local frames camera
  frames=$(frames "$3")
  camera=$(frames "${4:-}")
  awk -v s="$2" -v f="${frames:-0}" -v c="${camera:--}" \
    '{ printf "%.3f %.2f %.1f %s\n", ($1 + $2) / s, $3 / 1024 / s, f / s, c == "-" ? c : sprintf("%.1f", c / s) }' "$1/time"
}

SDL_RENDER_DRIVER=software ffplay -hide_banner -loglevel error -an -fs -window_title vorn-test-card \
  -f lavfi -i "testsrc2=size=$size:rate=$fps" </dev/null >"$work/card.log" 2>&1 &
card=$!
desktop_track "$card"
desktop_wait_for "the test card" xdotool search --name vorn-test-card || exit 1
sleep 1

results=$work/results.tsv
: >"$results"
for round in $(seq "$rounds"); do
  for who in helper camera screen ffmpeg; do
    dir=$work/$who$round
    sound_start "$seconds"
    camera_movie=""
    if [ "$who" = helper ]; then
      helper_take "$dir" "$seconds" || exit 1
      movie=$dir/take/screen.mp4
    elif [ "$who" = camera ]; then
      before=$(camera_cpu)
      helper_take "$dir" "$seconds" "" ",\"micId\":\"default\",\"systemAudio\":true,\"cameraId\":\"$camera_id\"" || exit 1
      # The producer is a process of its own: its CPU is not the helper's, only a note.
      awk -v a="$before" -v b="$(camera_cpu)" -v s="$seconds" 'BEGIN { print (b - a) / s }' >>"$work/producer"
      movie=$dir/take/screen.mp4
      camera_movie=$dir/take/camera.mp4
    elif [ "$who" = screen ]; then
      helper_take "$dir" "$seconds" "" "" || exit 1
      movie=$dir/take/screen.mp4
    else
      ffmpeg_take "$dir" "$seconds"
      movie=$dir/ffmpeg.mp4
    fi
    sleep 3.5  # the sound ends
    read -r cpu mem fps_got camera_fps <<<"$(per_second "$dir" "$seconds" "$movie" "$camera_movie")"
    printf '%s\t%s\t%s\t%s\t%s\n' "$who" "$cpu" "$mem" "$fps_got" "$camera_fps" >>"$results"
    note "round $round $who: $cpu CPU s/s, peak memory $mem MB per recorded s, $fps_got frames/s" \
      "(camera: $camera_fps frames/s)"
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
hc=$(awk '$1 == "helper" { print $2 }' "$results" | median)
fc=$(awk '$1 == "ffmpeg" { print $2 }' "$results" | median)
hm=$(awk '$1 == "helper" { print $3 }' "$results" | median)
fm=$(awk '$1 == "ffmpeg" { print $3 }' "$results" | median)
hf=$(awk '$1 == "helper" { print $4 }' "$results" | median)
sc=$(awk '$1 == "screen" { print $2 }' "$results" | median)
sm=$(awk '$1 == "screen" { print $3 }' "$results" | median)
sf=$(awk '$1 == "screen" { print $4 }' "$results" | median)
ff=$(awk '$1 == "ffmpeg" { print $4 }' "$results" | median)
cc=$(awk '$1 == "camera" { print $2 }' "$results" | median)
cm=$(awk '$1 == "camera" { print $3 }' "$results" | median)
cf=$(awk '$1 == "camera" { print $4 }' "$results" | median)
cv=$(awk '$1 == "camera" { print $5 }' "$results" | median)
pc=$(median <"$work/producer")

# The A/V offset: the test card would hide the flashes, so it goes first.
desktop_close "$card"
flash="/usr/bin/python3 $root/tests/e2e/lib/av_flash.py"
helper_take "$work/avhelper" 0 "$flash $work/avhelper/events --events 6 --pos 200,200 --size 320x240" || exit 1
av_helper=$(/usr/bin/python3 "$root/tests/e2e/lib/av_offset.py" "$work/avhelper/take" "$work/avhelper/events" \
  220,220,280,200 | tail -2 | paste -sd' ')
mkdir -p "$work/avffmpeg/take"
ffmpeg_take "$work/avffmpeg" 60 "$flash $work/avffmpeg/events --events 6 --pos 200,200 --size 320x240"
ln -s ../ffmpeg.mp4 "$work/avffmpeg/take/screen.mp4"
ln -s ../ffmpeg.mp4 "$work/avffmpeg/take/camera.mp4"
av_ffmpeg=$(/usr/bin/python3 "$root/tests/e2e/lib/av_offset.py" "$work/avffmpeg/take" "$work/avffmpeg/events" \
  220,220,280,200 | tail -2 | paste -sd' ')

echo
echo "record with microphone and system audio, ${size} at ${fps} fps, $rounds rounds of ${seconds} s (medians)"
printf '%-8s %10s %16s %10s %10s\n' "" "CPU s/s" "peak MB per s" "frames/s" "camera f/s"
printf '%-8s %10s %16s %10s %10s\n' helper "$hc" "$hm" "$hf" - ffmpeg "$fc" "$fm" "$ff" -
printf '%-8s %10s %16s %10s %10s   (the helper without audio)\n' screen "$sc" "$sm" "$sf" -
printf '%-8s %10s %16s %10s %10s   (the helper with the camera too)\n' camera "$cc" "$cm" "$cf" "$cv"
awk -v a="$hc" -v b="$fc" -v c="$hm" -v d="$fm" \
  'BEGIN { printf "ratio    %10.2f %16.2f   (helper / ffmpeg; aim: at most 0.5)\n", a / b, c / d }'
awk -v a="$hc" -v b="$sc" 'BEGIN { printf "the audio adds %.3f CPU s/s to a take\n", a - b }'
awk -v a="$cc" -v b="$hc" -v c="$cm" -v d="$hm" -v p="$pc" \
  'BEGIN { printf "a 1280x720 camera adds %.3f CPU s/s and %.2f MB peak per recorded s to it", a - b, c - d
           printf " (the test camera itself: %.3f CPU s/s, not counted)\n", p }'
echo "A/V offset, picture minus sound: helper $av_helper; ffmpeg $av_ffmpeg (aim: within 33 ms)"
