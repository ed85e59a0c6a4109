#!/usr/bin/env bash
# Takes with the tests' camera on the PipeWire desktop: camera.mp4 holds the
# camera's moving pictures at the camera size beside the microphone, with as
# many frames as screen.mp4; a camera that goes away during a take is told
# once on standard error and the take goes on to the end with its last
# picture.
set -uo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
source "$here/../../scripts/desktop.sh"
[ -x "${VORN_TEST_CAMERA:-}" ] || { echo "FAIL: VORN_TEST_CAMERA is not the test camera program" >&2; exit 1; }
VORN_DESKTOP_AUDIO=pipewire desktop_start || { echo "FAIL: the desktop did not start" >&2; exit 1; }
desktop_camera || { echo "FAIL: the test camera did not start" >&2; exit 1; }
camera_id=$("$helper" sources | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["cameras"][0]["id"])') ||
  { echo "FAIL: sources lists no camera" >&2; exit 1; }

config() { printf '{"outDir":"%s","target":{"kind":"display"}%s}' "$tmp/$1/take" "${2:-}"; }

# check_camera <take dir> <moving seconds>: the camera track's size, its frame
# count against the screen's, and pictures that change (the test camera draws
# a moving pattern) over the first <moving seconds>, still afterwards.
check_camera() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import json, subprocess, sys
import numpy as np
take, moving = sys.argv[1] + "/take/", float(sys.argv[2])
def probe(movie, what):
    return json.loads(subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries", what, "-of", "json",
        movie], check=True, capture_output=True).stdout)["streams"]
screen = probe(take + "screen.mp4", "stream=nb_read_frames")[0]
camera = probe(take + "camera.mp4", "stream=codec_type,width,height,nb_read_frames:stream_tags=handler_name")
ok = True
video = [s for s in camera if s["codec_type"] == "video"]
names = [s.get("tags", {}).get("handler_name") for s in camera if s["codec_type"] == "audio"]
if len(video) != 1 or (video[0]["width"], video[0]["height"]) != (1280, 720):
    print("camera video:", video); ok = False
elif video[0]["nb_read_frames"] != screen["nb_read_frames"]:
    print("camera %s frames, screen %s" % (video[0]["nb_read_frames"], screen["nb_read_frames"])); ok = False
if names != ["mic"]:
    print("audio tracks:", names); ok = False
if ok:
    w, h = 320, 180
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", take + "camera.mp4", "-map", "0:v", "-vf",
        "scale=%d:%d" % (w, h), "-f", "rawvideo", "-pix_fmt", "gray", "-"], check=True, capture_output=True).stdout
    frames = np.frombuffer(raw, np.uint8).reshape(-1, h, w).astype(np.int16)
    changes = np.abs(np.diff(frames, axis=0)).mean(axis=(1, 2))
    live = int(moving * 30)
    # Black until the first picture, then the moving pattern: most frames of
    # the live stretch differ from the one before.
    # (A frame may repeat where the camera's and the take's clocks beat.)
    if frames[live // 2].mean() < 10 or (changes[5:live - 5] > 0.5).mean() < 0.6:
        print("the camera's pictures do not move: mean %.1f, %.0f %% of frames changed" %
              (frames[live // 2].mean(), 100 * (changes[5:live - 5] > 0.5).mean())); ok = False
    if len(frames) > live + 45 and (changes[live + 15:] > 0.5).any():
        print("pictures still change after the camera went away"); ok = False
sys.exit(0 if ok else 1)
PY
}

take live "$(config live ",\"cameraId\":\"$camera_id\",\"micId\":\"default\"")" started sleep:2 send:stop
[ "$status" = 0 ] || fail "live: status $status, $(cat "$err")"
grep -q '"camera":"camera.mp4"},"reason":"stop"}$' "$out" || fail "live: $(tail -1 "$out")"
check_camera "$tmp/live" 2 || fail "live: camera.mp4 is not as it should be"

# The camera goes away a second into the take; the take goes on.
take lost "$(config lost ",\"cameraId\":\"$camera_id\",\"micId\":\"default\"")" started sleep:1 \
  "kill:$DESKTOP_CAMERA_PID" sleep:2 send:stop
[ "$status" = 0 ] || fail "lost: status $status, $(cat "$err")"
grep -q '"reason":"stop"}$' "$out" || fail "lost: $(tail -1 "$out")"
[ "$(grep -c '^The camera Vorn Test Camera stopped (' "$err")" = 1 ] || fail "lost: standard error: $(cat "$err")"
check_camera "$tmp/lost" 1 || fail "lost: camera.mp4 is not as it should be"

# A camera id that nothing has.
take unknown "$(config unknown ',"cameraId":"no-such-camera"')"
[ "$status" = 1 ] || fail "unknown: status $status"
grep -qx '{"type":"error","message":"No camera with id no-such-camera (was it unplugged?)."}' "$out" ||
  fail "unknown: $(cat "$out")"
[ ! -e "$tmp/unknown/take" ] || fail "unknown: the failed take left $(ls "$tmp/unknown/take")"

[ "$failures" = 0 ] || exit 1
echo "record_camera: ok"
