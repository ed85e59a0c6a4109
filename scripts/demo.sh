#!/usr/bin/env bash
# The helper's main job, end to end: a `record` take of the display, then
# what the take holds and a contact sheet of it.
# On a machine without a display it first starts the headless desktop of
# scripts/desktop.sh and plays a short scene on it while the take runs: a
# terminal that types, a window that moves across the screen, speech into the
# test microphone, the pointer clicking into a form and typing into it. On a
# desktop it records the real main display, with nothing played and no
# microphone.
#   scripts/demo.sh [seconds]        (default 8)
# Prints the helper's output lines, the take directory, its frames, tracks
# and event lines by type, and writes contact-sheet.png into the take.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-8}
./scripts/install-deps.sh
./scripts/build.sh >/dev/null
helper=$PWD/build/vorn-recorder-helper
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-demo.XXXXXX")
take=$work/take
mic=""
scene=false

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  echo "demo: no display here; starting the headless desktop" >&2
  # shellcheck source=desktop.sh
  source scripts/desktop.sh
  desktop_start
  scene=true
  mic=',"micId":"default"'
  # A form to click and type into, and a window that will move.
  desktop_window --color '#3060c0' --bar --size 480x270 --pos 120,120 --title "vorn demo form" \
    --entry "" --placeholder "type here" --button "Record" >/dev/null
  desktop_window --colors '#e0a020,#20a060' --interval-ms 400 --bar --size 260x160 --pos 120,680 \
    --title "moving window" >/dev/null
  moving=$DESKTOP_WINDOW_ID
  # A terminal that types once the take has started.
  xterm -geometry 52x8+720+120 -fa 'DejaVu Sans Mono' -fs 20 -title "typing terminal" -e bash -c '
    while [ ! -e "$0" ]; do sleep 0.05; done
    text="$ vorn-recorder-helper record   # the screen, the microphone and the input log"
    for ((i = 0; i < ${#text}; i++)); do printf %s "${text:i:1}"; sleep 0.05; done
    printf "\n"; sleep 600' "$work/go" &
  desktop_track $!
  desktop_wait_for "the terminal" xdotool search --name "^typing terminal$"
  flite -voice rms -t "This is the vorn demo, recording the screen." -o "$work/speech.wav"
fi

# The scene, from the take's start: timed by the clock, as a person would.
play_scene() {
  touch "$work/go"
  (for x in $(seq 120 40 1520); do xdotool windowmove "$moving" "$x" 680; sleep 0.15; done) &
  (sleep 0.5; paplay -d micfeed "$work/speech.wav") &
  sleep 1
  glide 700 600 360 407
  xdotool click 1 sleep 0.3 type --delay 120 "hello vorn"
  sleep 0.5
  glide 360 407 360 441
  xdotool click 1
  sleep 1
  glide 360 441 1000 420
  xdotool click 1
  sleep 0.3
  glide 1000 420 360 441
  xdotool click 1
  wait
}

# glide X0 Y0 X1 Y1: the pointer goes there in small steps, as a hand moves it.
glide() {
  local i
  for ((i = 1; i <= 12; i++)); do
    xdotool mousemove $(($1 + ($3 - $1) * i / 12)) $(($2 + ($4 - $2) * i / 12)) sleep 0.03
  done
}

echo "demo: recording ${seconds}s of the main display into $take" >&2
mkfifo "$work/control"
"$helper" record <"$work/control" >"$work/lines" &
recorder=$!
exec 3>"$work/control"
# The configuration line; "stop" after the take has run. The helper prints
# "started" and, at the end, "stopped" with the take's duration.
printf '{"outDir":"%s","target":{"kind":"display"},"fps":30%s}\n' "$take" "$mic" >&3
for ((i = 0; i < 400; i++)); do
  grep -q '"type":"started"' "$work/lines" 2>/dev/null && break
  kill -0 "$recorder" 2>/dev/null || break
  sleep 0.05
done
scene_pid=""
if grep -q '"type":"started"' "$work/lines"; then
  if $scene; then
    play_scene &
    scene_pid=$!
  fi
  sleep "$seconds"
  echo stop >&3
fi
exec 3>&-
status=0
wait "$recorder" || status=$?
if [ -n "$scene_pid" ]; then wait "$scene_pid" || true; fi
grep -v '"type":"level"' "$work/lines" || true
[ "$status" = 0 ] || { echo "demo: the helper ended with status $status" >&2; exit "$status"; }

echo
/usr/bin/python3 scripts/take_report.py "$helper" "$take" "$work/lines" "$take/contact-sheet.png"
if $scene; then
  echo "transcript of the microphone track:"
  "$helper" transcribe "$take/camera.mp4" en-US | /usr/bin/python3 -c 'import json,sys; print("  " + json.load(sys.stdin)["text"])' || true
fi
