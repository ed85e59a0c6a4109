#!/usr/bin/env bash
# Reading a camera: bench/camera_rate against the tests' camera (1280x720
# at 30 pictures a second, YUY2 and then motion JPEG) on the PipeWire
# desktop, delivered at the camera's own size and reduced to 640x360, with
# the producer's own CPU time beside it for scale.
#
# usage: bench/camera_rate.sh [build dir] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-10}
export VORN_TEST_CAMERA=$build/tests/test_camera
source "$root/scripts/desktop.sh"
desktop_start
producer_cpu() { awk '{print ($14 + $15) / 100}' "/proc/$DESKTOP_CAMERA_PID/stat"; }
for format in yuy2 mjpg; do
  desktop_camera --name "bench-$format" --format "$format"
  for size in 1280x720 640x360; do
    before=$(producer_cpu)
    echo "$format:"
    "$build/bench/camera_rate" "pipewire:bench-$format" --seconds "$seconds" --size "$size"
    after=$(producer_cpu)
    echo "  the test camera itself: $(echo "($after - $before) / $seconds" | bc -l | xargs printf '%.4f') CPU s per second"
  done
  desktop_close "$DESKTOP_CAMERA_PID"
done
desktop_stop
