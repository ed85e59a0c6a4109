#!/usr/bin/env bash
# Takes with the tests' camera on the PipeWire desktop: camera.mp4 holds the
# camera's moving pictures at the camera size beside the microphone, with as
# many frames as screen.mp4; a camera that goes away during a take is told
# once on standard error and the take goes on to the end with its last
# picture. Cameras of odd and tiny sizes are written at their mapped size,
# cameras that offer only RGBA or BGRA in their true colours, and every id
# that `sources` lists records its own camera: a node named like a device
# path, and two nodes of one name, also after the first has gone (whose id
# is then refused).
set -uo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
source "$here/../../scripts/desktop.sh"
[ -x "${VORN_TEST_CAMERA:-}" ] || { echo "FAIL: VORN_TEST_CAMERA is not the test camera program" >&2; exit 1; }
VORN_DESKTOP_AUDIO=pipewire desktop_start || { echo "FAIL: the desktop did not start" >&2; exit 1; }
desktop_camera --sent "$tmp/sent" || { echo "FAIL: the test camera did not start" >&2; exit 1; }
camera_id=$("$helper" sources | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["cameras"][0]["id"])') ||
  { echo "FAIL: sources lists no camera" >&2; exit 1; }

config() { printf '{"outDir":"%s","target":{"kind":"display"}%s}' "$tmp/$1/take" "${2:-}"; }
# sent <count file> <n>: a take step that waits until the camera has sent n
# more pictures (a loaded machine's camera sends fewer than 30 a second).
sent() { printf 'run:n=$(($(cat %s) + %d)); until [ "$(cat %s)" -ge "$n" ]; do sleep 0.05; done' "$1" "$2" "$1"; }

# check_camera <take dir> end|lost [<W>x<H> [<audio tracks> [colours]]]: the
# camera track's size (1280x720 unless said), its frame count against the
# screen's, its audio tracks ("mic" unless said; "-" for none), and pictures
# that change (the test camera draws a moving pattern) while the camera
# lives: to the end of the take, or ("lost") until it went away two seconds
# before the end, still afterwards. With "colours", the test camera's still
# red, green and blue patches must come out red, green and blue.
check_camera() {
  /usr/bin/python3 - "$1" "$2" "${3:-1280x720}" "${4:-mic}" "${5:-}" <<'PY'
import json, subprocess, sys
import numpy as np
take, lost = sys.argv[1] + "/take/", sys.argv[2] == "lost"
size = tuple(int(v) for v in sys.argv[3].split("x"))
tracks = [] if sys.argv[4] == "-" else sys.argv[4].split(",")
colours = sys.argv[5] == "colours"
def probe(movie, what):
    return json.loads(subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries", what, "-of", "json",
        movie], check=True, capture_output=True).stdout)["streams"]
screen = probe(take + "screen.mp4", "stream=nb_read_frames")[0]
camera = probe(take + "camera.mp4", "stream=codec_type,width,height,nb_read_frames:stream_tags=handler_name")
ok = True
video = [s for s in camera if s["codec_type"] == "video"]
names = [s.get("tags", {}).get("handler_name") for s in camera if s["codec_type"] == "audio"]
if len(video) != 1 or (video[0]["width"], video[0]["height"]) != size:
    print("camera video:", video); ok = False
elif video[0]["nb_read_frames"] != screen["nb_read_frames"]:
    print("camera %s frames, screen %s" % (video[0]["nb_read_frames"], screen["nb_read_frames"])); ok = False
if names != tracks:
    print("audio tracks:", names); ok = False
if ok:
    w, h = 320, 180
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", take + "camera.mp4", "-map", "0:v", "-vf",
        "scale=%d:%d" % (w, h), "-f", "rawvideo", "-pix_fmt", "gray", "-"], check=True, capture_output=True).stdout
    frames = np.frombuffer(raw, np.uint8).reshape(-1, h, w).astype(np.int16)
    changed = np.abs(np.diff(frames, axis=0)).mean(axis=(1, 2)) > 0.5  # frame i + 1 against frame i
    live = len(frames) - 30 if lost else len(frames)
    # Black until the first picture, then the moving pattern: the track
    # follows the camera through its pictures (each take lasts until the
    # camera has sent a second and more of them). How many frames show a new
    # one is no test here: on a loaded machine the pictures may reach the
    # take in bursts, and a track whose encoder falls behind thins them by
    # design.
    if frames[live // 2].mean() < 10 or changed[:live - 1].sum() < 5:
        print("the camera's pictures do not move: mean %.1f in the middle, changes at frames %s" %
              (frames[live // 2].mean(), (np.flatnonzero(changed[:live - 1]) + 1).tolist())); ok = False
    # A camera that went away leaves its last picture: the take's last second
    # is still, however late the camera's end came.
    if lost and changed[live:].any():
        print("pictures still change after the camera went away, at frames %s" %
              (np.flatnonzero(changed[live:]) + live + 1).tolist()); ok = False
if ok and colours:
    # The patches: squares of an eighth of the height, ending half a side
    # from the right and the bottom edge, red, green, blue from the left.
    w, h = size
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", take + "camera.mp4", "-map", "0:v", "-vf",
        "select=eq(n\\,%d)" % (live // 2), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        check=True, capture_output=True).stdout
    picture = np.frombuffer(raw, np.uint8).reshape(h, w, 3).astype(int)
    side = h // 8
    for i, want in enumerate(("red", "green", "blue")):
        x, y = w - (7 - 2 * i) * side // 2 + side // 2, h - side
        r, g, b = picture[y - side // 4:y + side // 4, x - side // 4:x + side // 4].reshape(-1, 3).mean(axis=0)
        got = {"red": r - max(g, b), "green": g - max(r, b), "blue": b - max(r, g)}[want]
        if got < 100:
            print("the %s patch came out as rgb %.0f %.0f %.0f" % (want, r, g, b)); ok = False
sys.exit(0 if ok else 1)
PY
}

take live "$(config live ",\"cameraId\":\"$camera_id\",\"micId\":\"default\"")" started "$(sent "$tmp/sent" 60)" \
  send:stop
[ "$status" = 0 ] || fail "live: status $status, $(cat "$err")"
grep -q '"camera":"camera.mp4"},"reason":"stop"}$' "$out" || fail "live: $(tail -1 "$out")"
check_camera "$tmp/live" end || fail "live: camera.mp4 is not as it should be"

# The camera goes away a second of its pictures into the take; the take
# goes on.
take lost "$(config lost ",\"cameraId\":\"$camera_id\",\"micId\":\"default\"")" started "$(sent "$tmp/sent" 30)" \
  "kill:$DESKTOP_CAMERA_PID" sleep:2 send:stop
[ "$status" = 0 ] || fail "lost: status $status, $(cat "$err")"
grep -q '"reason":"stop"}$' "$out" || fail "lost: $(tail -1 "$out")"
# Told once, with the cause alone inside the parentheses.
[ "$(grep -c 'camera' "$err")" = 1 ] &&
  grep -qx 'The camera Vorn Test Camera stopped (it is gone); the take goes on with its last picture.' "$err" ||
  fail "lost: standard error: $(cat "$err")"
check_camera "$tmp/lost" lost || fail "lost: camera.mp4 is not as it should be"

# A camera id that nothing has.
take unknown "$(config unknown ',"cameraId":"no-such-camera"')"
[ "$status" = 1 ] || fail "unknown: status $status"
grep -qx '{"type":"error","message":"No camera with id no-such-camera (was it unplugged?)."}' "$out" ||
  fail "unknown: $(cat "$out")"
[ ! -e "$tmp/unknown/take" ] || fail "unknown: the failed take left $(ls "$tmp/unknown/take")"

# start_camera <description> <test_camera options...>: one more camera; its
# id as `sources` lists it lands in $cam_id, its process in $cam_pid, the
# file that counts its pictures in $cam_sent.
listed_id() {
  "$helper" sources | /usr/bin/python3 -c '
import json, sys
print(" ".join(c["id"] for c in json.load(sys.stdin)["cameras"] if c["name"] == sys.argv[1]))' "$1"
}
start_camera() {
  local description=$1
  shift
  cam_id="" cam_pid="" cam_sent="$tmp/sent.${description// /-}"
  desktop_camera --description "$description" --sent "$cam_sent" "$@" ||
    { fail "$description: the camera did not start"; return 1; }
  cam_pid=$DESKTOP_CAMERA_PID
  cam_id=$(listed_id "$description")
  [ -n "$cam_id" ] || fail "$description: not listed"
}
camera_config() { config "$1" ",\"cameraId\":\"$2\""; }

# Sizes and formats: each camera recorded at its mapped size (odd sides down
# to even, never below 2 x 2), moving, and in its colours.
while read -r label options size colours; do
  start_camera "Camera $label" --name "vorn-$label" ${options//,/ } || continue
  take "$label" "$(camera_config "$label" "$cam_id")" started "$(sent "$cam_sent" 45)" send:stop
  [ "$status" = 0 ] || fail "$label: status $status, $(cat "$err")"
  check_camera "$tmp/$label" end "$size" - "$colours" || fail "$label: camera.mp4 is not as it should be"
  desktop_close "$cam_pid"
done <<'CASES'
odd --size,641x481 640x480 -
three --size,3x3 2x2 -
one --size,1x1 2x2 -
rgba --format,rgba,--size,320x240 320x240 colours
bgra --format,bgra,--size,320x240 320x240 colours
CASES

# A node named like a device path is a PipeWire camera all the same.
if start_camera "Path Named" --name /dev/video0 --size 320x240; then
  take path "$(camera_config path "$cam_id")" started "$(sent "$cam_sent" 45)" send:stop
  [ "$status" = 0 ] || fail "path: id $cam_id, status $status, $(cat "$err")"
  check_camera "$tmp/path" end 320x240 - || fail "path: camera.mp4 is not as it should be"
  desktop_close "$cam_pid"
fi

# Two nodes of one name, listed while both run: when the first goes, the
# second keeps its id and the first's id names nothing (told so, not read as
# the other camera).
first_gone() { [ -z "$(listed_id "Twin One")" ]; }
if start_camera "Twin One" --name vorn-twin --size 640x480; then
  first_pid=$cam_pid
  if start_camera "Twin Two" --name vorn-twin --size 320x240; then
    first_id=$(listed_id "Twin One") second_id=$cam_id
    [ "$first_id" != "$second_id" ] || fail "twins: both listed as $first_id"
    desktop_close "$first_pid"
    desktop_wait_for "the first twin to go" first_gone || fail "twins: the first stays listed"
    take twin "$(camera_config twin "$second_id")" started "$(sent "$cam_sent" 45)" send:stop
    [ "$status" = 0 ] || fail "twins: id $second_id, status $status, $(cat "$err")"
    check_camera "$tmp/twin" end 320x240 - || fail "twins: camera.mp4 of $second_id is not the second camera's"
    take gone "$(camera_config gone "$first_id")"
    [ "$status" = 1 ] &&
      grep -qxF "{\"type\":\"error\",\"message\":\"No camera with id $first_id (was it unplugged?).\"}" "$out" ||
      fail "twins: the gone camera's id $first_id: status $status, $(cat "$out")"
  fi
fi

[ "$failures" = 0 ] || exit 1
echo "record_camera: ok"
