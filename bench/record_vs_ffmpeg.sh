#!/usr/bin/env bash
# What a take gives and what it costs, against ffmpeg's own screen recording
# of the same moving screen: 1920x1080 at 30 fps inside the headless desktop,
# two scenes (a full-screen test card played by ffplay, and full-screen text
# that scrolls a new, different line every frame), ROUNDS rounds of SECONDS
# each, the helper and ffmpeg taking turns (helper, ffmpeg, helper, ...).
#
# Each run records beside a lossless capture of the screen made at the same
# time (x11grab, libx264rgb -qp 0), the reference its pictures are measured
# against; it runs in every round, for either recorder. Per run it prints CPU
# seconds per recorded second and peak memory (/usr/bin/time), the video
# stream's bits per second, frames per recorded second (a take of D ms at 30
# fps must hold round(D * 30 / 1000) frames), frozen seconds (freezedetect)
# and the PSNR over RGB against the best-matching reference frames; for the
# helper also the time from its configuration line to its "started" line.
# A run that froze is marked FROZEN and left out of the medians; the summary
# gives the medians of the clean runs, the ratios helper/ffmpeg and the aims.
# Ten short takes of a still screen give the helper's start time there
# (bench/record_start.sh).
# bench/record_figures.py does the measuring of the movies. Last, the test
# card on a busy machine: new pictures, longest hold and holds of 8+ frames
# for the helper, ffmpeg and the reference beside each.
#
# ffmpeg: -f x11grab -framerate 30 -c:v libx264 -profile:v high -b:v 4976640
# -g 60 -bf 0 -pix_fmt yuv420p, without the pointer (the helper does not draw
# it either), twice in each round: at x264's default preset ("ffmpeg", what
# the aims are measured against) and at the preset the helper's writer picks
# for this size on this machine ("ffmpeg-fast", comparable with older figures).
#
# A third scene is still text: an xterm full of `ls -l` listings, recorded by
# each for a few seconds; it should not move, so its freezes are no fault.
#
# usage: bench/record_vs_ffmpeg.sh [seconds [rounds]]   (defaults 10 and 3;
# after ./scripts/build.sh; about 4 to 5 minutes with the defaults).
# RECORD_BENCH_KEEP=1 keeps the working directory; RECORD_BENCH_SCENES picks
# scenes (default "card text listing").
set -uo pipefail
export LC_ALL=C  # a decimal point in $EPOCHREALTIME and in every number
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
rounds=${2:-3}
case $seconds$rounds in *[!0-9]*) echo "usage: $0 [seconds [rounds]]   (whole numbers)" >&2; exit 2 ;; esac
build=${BUILD_DIR:-$root/build}
helper=$build/vorn-recorder-helper
streamer=$build/bench/x11_stream_rate
for tool in "$helper" "$streamer" /usr/bin/time /usr/bin/python3 ffmpeg ffprobe ffplay; do
  command -v "$tool" >/dev/null || { echo "record_vs_ffmpeg: $tool is missing (build first)" >&2; exit 1; }
done
/usr/bin/python3 -c 'import numpy' 2>/dev/null ||
  { echo "record_vs_ffmpeg: python3-numpy is missing (scripts/install-deps.sh)" >&2; exit 1; }
size=1920x1080
fps=30
still_takes=10
still_seconds=5  # per take of the still listing
scenes=${RECORD_BENCH_SCENES:-card text listing}
preset=$("$streamer" --preset --size "$size" --fps "$fps")
work=$(mktemp -d)
# RECORD_BENCH_KEEP=1 keeps the movies, references and logs for a look.
if [ -n "${RECORD_BENCH_KEEP:-}" ]; then
  trap 'echo "record_vs_ffmpeg: kept $work" >&2' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
manifest=$work/runs.tsv
: >"$manifest"

source "$root/scripts/desktop.sh"
desktop_start || exit 1

grab=(-f x11grab -draw_mouse 0 -framerate "$fps" -video_size "$size" -i "$DISPLAY")
note() { echo "record_vs_ffmpeg: $*" >&2; }
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) * 1000 + 0.5 }'; }

# reference_start DIR: the lossless capture, once it is writing pictures.
reference_start() {
  ffmpeg -hide_banner -nostdin -nostats -loglevel info "${grab[@]}" -c:v libx264rgb -qp 0 -preset ultrafast \
    -y "$1/reference.mkv" 2>"$1/reference.log" &
  REFERENCE_PID=$!
  desktop_track "$REFERENCE_PID"
  desktop_wait_for "the reference capture" grep -q '^Output #0' "$1/reference.log"
}

# ffmpeg finishes its file on SIGINT.
reference_stop() {
  kill -INT "$REFERENCE_PID" 2>/dev/null
  wait "$REFERENCE_PID" 2>/dev/null
}

# thread_times PID: "name<TAB>CPU ticks" per thread of PID (user + system),
# where the helper's cycles went by the time the take is stopped.
thread_times() {
  local task stat
  for task in /proc/"$1"/task/*; do
    stat=$(cat "$task/stat" 2>/dev/null) || continue
    set -- ${stat##*) }
    printf '%s\t%s\n' "$(cat "$task/comm" 2>/dev/null)" "$((${12} + ${13}))"
  done
}

# helper_pid PID: the helper among PID and its descendants (the coprocess
# runs it under /usr/bin/time).
helper_pid() {
  local p=$1
  while [ -n "$p" ] && [ "$(cat /proc/"$p"/comm 2>/dev/null)" != vorn-recorder-h ]; do
    p=$(pgrep -P "$p" | head -n 1)
  done
  echo "$p"
}

# helper_take DIR SECONDS: a take of the display with `record`, stopped SECONDS
# after its "started" line. Sets START_MS, FIRST_FRAME (the wall-clock time
# of the "started" line: the take's clock starts there) and DURATION_MS (the
# take's length from its "stopped" line). Returns 1 when `record` does not start a take.
helper_take() {
  local dir=$1 length=$2 line t0 t1 t2 started=""
  coproc REC { /usr/bin/time -f '%U %S %M' -o "$dir/time" "$helper" record 2>"$dir/helper.err"; }
  local pid=$REC_PID in=${REC[1]} out=${REC[0]}
  t0=$EPOCHREALTIME
  printf '{"outDir":"%s","target":{"kind":"display"},"fps":%d}\n' "$dir/take" "$fps" >&"$in"
  while read -r -t 20 line <&"$out"; do
    case $line in
      *'"type":"started"'*) started=1; break ;;
      *'"type":"error"'*) break ;;
    esac
  done
  t1=$EPOCHREALTIME
  if [ -z "$started" ]; then
    exec {in}>&-
    wait "$pid" 2>/dev/null
    note "the helper did not start: ${line:-no answer} $(tail -n 3 "$dir/helper.err")"
    return 1
  fi
  sleep "$length"
  t2=$EPOCHREALTIME
  thread_times "$(helper_pid "$pid")" >"$dir/threads"
  echo stop >&"$in"
  while read -r -t 30 line <&"$out"; do case $line in *'"type":"stopped"'*) break ;; esac; done
  exec {in}>&-
  wait "$pid"
  START_MS=$(ms_between "$t0" "$t1")
  # The take's own length (its "stopped" line): the stop reaches it a little
  # after t2, once the thread times are read, and the frames count to there.
  DURATION_MS=$(grep -o '"durationMs":[0-9]*' <<<"$line" | cut -d: -f2)
  DURATION_MS=${DURATION_MS:-$(ms_between "$t1" "$t2")}
  FIRST_FRAME=$t1
}

# ffmpeg_take DIR SECONDS [PRESET]: ffmpeg's recording (its log carries the
# wall-clock time of its first picture), at x264's default preset unless told.
ffmpeg_take() {
  local effort=()
  [ -z "${3:-}" ] || effort=(-preset "$3")
  /usr/bin/time -f '%U %S %M' -o "$1/time" \
    ffmpeg -hide_banner -nostdin -nostats -loglevel info "${grab[@]}" -t "$2" -c:v libx264 "${effort[@]}" \
    -profile:v high -b:v 4976640 -g 60 -bf 0 -pix_fmt yuv420p -y "$1/ffmpeg.mp4" 2>"$1/ffmpeg.log"
}

# run SCENE ROUND RECORDER SECONDS: one run beside its reference; adds a line
# to the manifest.
run() {
  local scene=$1 round=$2 who=$3 length=$4 dir="$work/$1-$2-$3" ok=1
  mkdir -p "$dir"
  reference_start "$dir" || { note "no reference capture: $(tail -n 3 "$dir/reference.log")"; return 1; }
  case $who in
    helper) helper_take "$dir" "$length" || ok="" ;;
    ffmpeg) ffmpeg_take "$dir" "$length" || ok="" ;;
    ffmpeg-fast) ffmpeg_take "$dir" "$length" "$preset" || ok="" ;;
  esac
  [ -n "$ok" ] || [ "$who" = helper ] || note "ffmpeg failed: $(tail -n 3 "$dir/ffmpeg.log")"
  reference_stop
  local movie log first duration start
  if [ "$who" = helper ]; then
    movie=$dir/take/screen.mp4 log=- first=${FIRST_FRAME:-0} duration=${DURATION_MS:-0} start=${START_MS:--}
    note "$scene round $round helper: started after ${START_MS:-?} ms"
  else
    movie=$dir/ffmpeg.mp4 log=$dir/ffmpeg.log first=- duration=$((length * 1000)) start=-
    note "$scene round $round $who: done"
  fi
  [ -n "$ok" ] || movie=-
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$scene" "$round" "$who" "$movie" "$dir/reference.mkv" \
    "$dir/reference.log" "$log" "$first" "$duration" "$dir/time" "$start" "$dir/threads" >>"$manifest"
  unset START_MS FIRST_FRAME DURATION_MS
}

# scene_start NAME: shows the scene full screen; sets SCENE_PID.
scene_start() {
  case $1 in
    card)
      # SDL's software renderer: no GL under Xvfb, nothing but the picture to draw.
      SDL_RENDER_DRIVER=software ffplay -hide_banner -loglevel error -an -fs -window_title vorn-test-card \
        -f lavfi -i "testsrc2=size=$size:rate=$fps" </dev/null >"$work/card.log" 2>&1 &
      SCENE_PID=$!
      desktop_track "$SCENE_PID"
      desktop_wait_for "the test card" xdotool search --name vorn-test-card || return 1
      ;;
    text)
      /usr/bin/python3 "$root/bench/scrolling_text.py" --size "$size" --lines-per-second "$fps" \
        </dev/null >"$work/text.out" 2>"$work/text.log" &
      SCENE_PID=$!
      desktop_track "$SCENE_PID"
      desktop_wait_for "the scrolling text" grep -q . "$work/text.out" || return 1
      ;;
    listing)
      # Long listings in a full-screen terminal, the cursor on its last line.
      xterm -title vorn-listing -geometry 300x100+0+0 -fa Monospace -fs 9 \
        -e sh -c 'ls -l /usr/bin /usr/lib /usr/share | tail -n 120; exec sleep 3600' </dev/null >/dev/null 2>&1 &
      SCENE_PID=$!
      desktop_track "$SCENE_PID"
      desktop_wait_for "the listing" xdotool search --name vorn-listing || return 1
      ;;
    *) note "no scene \"$1\" (card, text or listing)"; return 1 ;;
  esac
  # The player's and the window's first second is their own start-up.
  sleep 1
}

# Other work on the machine shows in every figure: say how busy it was.
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "$size at $fps fps, the helper's x264 preset $preset, ffmpeg's at x264's default and at $preset: $rounds rounds of $seconds s per scene, helper and ffmpeg in turn," \
  "each beside a lossless reference capture; $(nproc) cores, load average $(load) at the start"

# The helper's start on a still screen: ten short takes (in a desktop of
# their own, bench/record_start.sh).
starts=$(BUILD_DIR=$build "$root/bench/record_start.sh" --raw "$still_takes") || note "no start times"
printf 'still\t%s\n' "${starts// /$'\t'}" >>"$manifest"

for scene in $scenes; do
  scene_start "$scene" || { note "the $scene scene did not appear"; exit 1; }
  length=$seconds
  [ "$scene" != listing ] || length=$still_seconds
  for ((round = 1; round <= rounds; round++)); do
    for who in helper ffmpeg ffmpeg-fast; do run "$scene" "$round" "$who" "$length"; done
  done
  desktop_close "$SCENE_PID"
done

# ---- the busy machine ----
# The test card again, while two real-time x264 encodes and two busy loops
# per core run: the helper and ffmpeg in turn, each beside the lossless
# reference; new pictures, the longest hold and holds of 8+ frames of each
# over the same stretch of time (tests/e2e/lib/holds.py).
source "$root/tests/e2e/lib/busy_load.sh"
# started_at FILE: the wall-clock time of ffmpeg's first picture, from its log.
started_at() { sed -nE 's/.*start: ([0-9.]+),.*/\1/p' "$1" | head -1; }
busy_scene() {
  local who dir movie first
  scene_start card || { note "the card did not appear"; return 1; }
  for who in helper ffmpeg; do
    dir="$work/busy-$who"
    mkdir -p "$dir"
    load_start 2
    reference_start "$dir" || { load_stop; note "no reference capture"; continue; }
    if [ "$who" = helper ]; then
      helper_take "$dir" "$seconds" && movie=$dir/take/screen.mp4 first=$FIRST_FRAME
    else
      ffmpeg_take "$dir" "$seconds" "$preset" && movie=$dir/ffmpeg.mp4 first=$(started_at "$dir/ffmpeg.log")
    fi
    reference_stop
    load_stop
    [ -s "${movie:-}" ] || { note "busy: no $who recording"; continue; }
    echo "busy machine, $who round (load average $(load)):"
    /usr/bin/python3 "$root/tests/e2e/lib/holds.py" "$who=$movie@$first" \
      "reference=$dir/reference.mkv@$(started_at "$dir/reference.log")"
    unset movie first
  done
  desktop_close "$SCENE_PID"
}

note "measuring the recordings"
echo "load average $(load) at the end of the recordings"
/usr/bin/python3 "$root/bench/record_figures.py" "$manifest" --fps "$fps"
status=$?
busy_scene
desktop_stop
exit "$status"
