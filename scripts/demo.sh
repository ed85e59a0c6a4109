#!/usr/bin/env bash
# The helper's main job, end to end: a short `record` take of the display.
# On a machine without a display it first starts the headless desktop of
# scripts/desktop.sh (with a moving fixture window, so the take shows
# something); on a desktop it records the real main display.
#   scripts/demo.sh [seconds]        (default 4)
# Prints the helper's output lines and the take directory.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-4}
./scripts/install-deps.sh
./scripts/build.sh >/dev/null
helper=$PWD/build/vorn-recorder-helper

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  echo "demo: no display here; starting the headless desktop" >&2
  # shellcheck source=desktop.sh
  source scripts/desktop.sh
  desktop_start
  desktop_window --color '#3060c0' --bar --size 640x360 --pos 200,150 --title "vorn demo" >/dev/null
fi

take=$(mktemp -d "${TMPDIR:-/tmp}/vorn-take.XXXXXX")
echo "demo: recording ${seconds}s of the main display into $take" >&2
# The configuration line, then "stop" after the take has run; the helper
# prints "started" and, at the end, "stopped" with the take's duration.
{
  printf '{"outDir":"%s","target":{"kind":"display"},"fps":30}\n' "$take"
  sleep "$seconds"
  echo stop
} | "$helper" record

echo "take directory: $take"
ls -l "$take"
if command -v ffprobe >/dev/null; then
  ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,profile,width,height,r_frame_rate,nb_read_frames -of compact=p=0 "$take/screen.mp4"
fi
