#!/usr/bin/env bash
# Reading a camera: bench/camera_rate against the tests' camera (1280x720
# YUY2 at 30 pictures a second) on the PipeWire desktop, delivered at the
# camera's own size and reduced to 640x360, then beside the producer's own
# CPU time for scale.
#
# usage: bench/camera_rate.sh [build dir] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-10}
export VORN_TEST_CAMERA=$build/tests/test_camera
source "$root/scripts/desktop.sh"
desktop_start
desktop_camera
producer_cpu() { awk '{print ($14 + $15) / 100}' "/proc/$DESKTOP_CAMERA_PID/stat"; }
for size in 1280x720 640x360; do
  before=$(producer_cpu)
  "$build/bench/camera_rate" vorn-test-camera --seconds "$seconds" --size "$size"
  after=$(producer_cpu)
  echo "  the test camera itself: $(echo "($after - $before) / $seconds" | bc -l | xargs printf '%.4f') CPU s per second"
done
desktop_stop
