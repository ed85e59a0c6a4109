#!/usr/bin/env bash
# What a take's camera track gives of a moving camera: the tests' camera
# (1280x720 YUY2 at 30 fps, a drifting gradient, a sweeping bar and a frame
# counter) recorded by the helper into camera.mp4, each of its frames
# against the camera's own pictures, which the camera program renders again
# offline (`test_camera --render N`: exactly what it sent). Per take: frames
# in camera.mp4 against screen.mp4, how many of them show a picture the
# frame before did not (a recorder that drops pictures repeats old ones),
# frozen seconds (freezedetect, n=-50dB, d=0.5) and PSNR over RGB (each side
# decoded with its own matrix: the camera's BT.601, the file's BT.709),
# median and worst, each frame against its best match among the camera's
# pictures near its place.
#
# Seen on this kind of machine (8 cores, load average about 25 from builds
# beside it), 3 takes of 3 s: 91 frames in camera.mp4 as in screen.mp4, 84
# to 87 of 90 frames a new picture (a few repeat where the camera's clock and
# the take's beat), nothing frozen, PSNR median 42.3-42.5 dB, worst frame
# 37.5-38.5 dB, at the camera track's 2.5 Mbit/s.
#
# usage: bench/camera_quality.sh [seconds [takes]]   (defaults 4 and 3; after
# ./scripts/build.sh). CAMERA_BENCH_KEEP=1 keeps the working directory.
set -uo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-4}
takes=${2:-3}
case $seconds$takes in *[!0-9]*) echo "usage: $0 [seconds [takes]]   (whole numbers)" >&2; exit 2 ;; esac
build=${BUILD_DIR:-$root/build}
helper=$build/vorn-recorder-helper
export VORN_TEST_CAMERA=$build/tests/test_camera
for tool in "$helper" "$VORN_TEST_CAMERA" /usr/bin/python3 ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "camera_quality: $tool is missing (build first)" >&2; exit 1; }
done
work=$(mktemp -d)
if [ -n "${CAMERA_BENCH_KEEP:-}" ]; then
  trap 'echo "camera_quality: kept $work" >&2' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi

source "$root/scripts/desktop.sh"
VORN_DESKTOP_AUDIO=pipewire desktop_start || { echo "camera_quality: the desktop did not start" >&2; exit 1; }

for take in $(seq "$takes"); do
  # A fresh camera each take, so that its pictures count from 0 again.
  desktop_camera || { echo "camera_quality: the test camera did not start" >&2; exit 1; }
  id=$("$helper" sources | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["cameras"][0]["id"])')
  dir=$work/$take
  mkdir -p "$dir"
  status=$(/usr/bin/python3 "$root/tests/e2e/lib/record_take.py" "$helper" "$dir" \
    "$(printf '{"outDir":"%s","target":{"kind":"display"},"cameraId":"%s"}' "$dir/take" "$id")" \
    started "sleep:$seconds" send:stop)
  desktop_close "$DESKTOP_CAMERA_PID"
  [ "$status" = 0 ] || { echo "camera_quality: take $take failed: $(cat "$dir/err")" >&2; continue; }
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
    "$dir/take/camera.mp4")
  "$VORN_TEST_CAMERA" --render $((frames + 30)) >"$dir/reference.yuv"
  frozen=$(ffmpeg -nostats -i "$dir/take/camera.mp4" -vf freezedetect=n=-50dB:d=0.5 -map 0:v -f null - 2>&1 |
    sed -nE 's/.*freeze_duration: ([0-9.]+).*/\1/p' | awk '{ s += $1 } END { printf "%.1f", s }')
  /usr/bin/python3 - "$dir" "$frozen" "$take" <<'PY'
import subprocess, sys
import numpy as np
d, frozen, take = sys.argv[1], sys.argv[2], sys.argv[3]
w, h = 1280, 720
def rgb(args):
    raw = subprocess.run(["ffmpeg", "-v", "error"] + args + ["-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(-1, h, w, 3)
movie = rgb(["-i", d + "/take/camera.mp4", "-vf", "scale=in_color_matrix=bt709:in_range=tv:out_range=pc"])
ref = rgb(["-f", "rawvideo", "-pix_fmt", "yuyv422", "-s", "%dx%d" % (w, h), "-i", d + "/reference.yuv",
           "-vf", "scale=in_color_matrix=bt601:in_range=tv:out_range=pc"])
screen = int(subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
    "stream=nb_read_frames", "-of", "csv=p=0", d + "/take/screen.mp4"], capture_output=True, text=True).stdout)
def psnr(a, b):
    mse = np.mean((a.astype(np.float32) - b.astype(np.float32)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
# The black start is the track's, not the camera's: measured from the
# first frame that shows a picture.
first = next((i for i, f in enumerate(movie) if f.mean() > 20), len(movie))
# The camera runs from before the take's start: its first frame is looked
# for among all pictures, each later one near the one before.
scores, matched, j = [], [], None
for f in movie[first:]:
    window = range(len(ref)) if j is None else range(max(0, j - 2), min(len(ref), j + 6))
    best = max(window, key=lambda k: psnr(f[::4, ::4], ref[k][::4, ::4]))
    scores.append(psnr(f, ref[best]))
    matched.append(best)
    j = best
new = sum(1 for a, b in zip(matched, matched[1:]) if b != a)
print("take %s camera %d frames (screen %d), black start %d, new pictures %d of %d, frozen %s s, "
      "PSNR median %.2f dB worst %.2f dB" % (take, len(movie), screen, first, new, max(0, len(matched) - 1), frozen,
      float(np.median(scores)) if scores else 0, min(scores) if scores else 0))
if scores and min(scores) < 30:
    print("  frames under 30 dB (frame: dB, picture matched):", ", ".join(
        "%d: %.1f, %d" % (first + i, s, matched[i]) for i, s in enumerate(scores) if s < 30))
PY
done
