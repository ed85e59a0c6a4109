#!/usr/bin/env bash
# A take on a wlroots desktop against wf-recorder (wlr-screencopy + FFmpeg's
# libx264) on the same moving screen: headless sway (scripts/desktop-sway.sh)
# showing a full-screen client whose bar crosses the 1920x1080 output,
# ROUNDS rounds of SECONDS each, the helper and `wf-recorder -c libx264` at
# the take's bitrate (no B frames) taking turns; then each once on the still
# screen. Per run: CPU seconds per recorded second and peak memory of the
# recorder's own process (/usr/bin/time; the compositor's software rendering
# is not counted), frames per second, new pictures per second (frames where
# the bar moved) and PSNR over RGB against the scene (bench/wlroots_psnr.py:
# each frame against the lossless picture of the scene with the bar where the
# frame shows it, checked once against grim's grab). Medians and the
# helper/wf-recorder ratios at the end.
#
# usage: bench/record_wlroots_vs_wfrecorder.sh [seconds [rounds]]   (10 and 3)
set -uo pipefail
export LC_ALL=C
seconds=${1:-10}
rounds=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
helper=$root/build/vorn-recorder-helper
source "$root/scripts/desktop-sway.sh"
[ -x "$helper" ] || { echo "build first: ./scripts/build.sh" >&2; exit 1; }
command -v wf-recorder >/dev/null || { echo "wf-recorder is missing (scripts/install-deps.sh)" >&2; exit 1; }

desktop_sway_start || exit 1
work=$DESKTOP_DIR/bench
mkdir -p "$work"
desktop_wayland_client --fullscreen --bg '#ffee00' --bar '#0022ff' --speed 900 || exit 1
bitrate=4976640  # the helper's screen bitrate at 1920x1080, 30 fps
printf '#!/bin/sh\nexec /usr/bin/time -f "%%U %%S %%M" -o "%s/time" "%s" "$@"\n' "$work" "$helper" >"$work/helper.sh"
chmod +x "$work/helper.sh"

# The reference: grim's lossless grab is the scene with its bar.
grim -o HEADLESS-1 "$work/grab.png" || exit 1
echo "reference check (grim's grab against the drawn scene): $(/usr/bin/python3 "$root/bench/wlroots_psnr.py" "$work/grab.png" | cut -d' ' -f2) dB"

# figures MOVIE TIMEFILE: cpu/s, peak MB, frames/s, new pictures/s, median PSNR, worst PSNR, kbit/s
figures() {
  /usr/bin/python3 - "$@" "$root" <<'PY'
import json, os, subprocess, sys
movie, timefile, root = sys.argv[1], sys.argv[2], sys.argv[3]
user, system, peak_kb = open(timefile).read().split()[-3:]
seconds = float(json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "json",
                                           movie], capture_output=True, text=True, check=True).stdout)["format"]["duration"])
track = subprocess.run(["/usr/bin/python3", root + "/tests/e2e/lib/wayland/colour_track.py", movie, "0022ff"],
                       capture_output=True, text=True, check=True).stdout.split("\n")
frames = int(track[0].split()[1])
places = [l for l in track[1:] if l]
new = sum(1 for a, b in zip(places, places[1:]) if a != b)
psnr = subprocess.run(["/usr/bin/python3", root + "/bench/wlroots_psnr.py", movie], capture_output=True, text=True,
                      check=True).stdout.split()
print("%.3f %.0f %.1f %.1f %s %s %.0f" % ((float(user) + float(system)) / seconds, int(peak_kb) / 1024,
                                         frames / seconds, new / seconds, psnr[1], psnr[2],
                                         os.path.getsize(movie) * 8 / seconds / 1000))
PY
}

# helper_run NAME: one take of $seconds.
helper_run() {
  rm -rf "$work/take"
  /usr/bin/python3 "$root/tests/e2e/lib/record_take.py" "$work/helper.sh" "$work" \
    "{\"outDir\":\"$work/take\",\"target\":{\"kind\":\"display\"}}" started "sleep:$seconds" send:stop >/dev/null
  figures "$work/take/screen.mp4" "$work/time"
}

# wf_run: wf-recorder for $seconds from its first frame, ended as a person
# would (SIGINT).
wf_run() {
  rm -f "$work/wf.mp4" "$work/wf-time"
  /usr/bin/time -f "%U %S %M" -o "$work/wf-time" wf-recorder -o HEADLESS-1 -c libx264 -b 0 -p "b=$bitrate" \
    -f "$work/wf.mp4" </dev/null >"$work/wf.log" 2>&1 &
  local timer=$! pid=""
  desktop_wait_for "wf-recorder" bash -c "pgrep -P $timer >/dev/null && [ -s '$work/wf.mp4' ]" || return 1
  pid=$(pgrep -P "$timer")
  sleep "$seconds"
  kill -INT "$pid"
  wait "$timer"
  figures "$work/wf.mp4" "$work/wf-time"
}

: >"$work/helper.txt"
: >"$work/wf.txt"
for ((round = 1; round <= rounds; round++)); do
  line=$(helper_run) && echo "$line" >>"$work/helper.txt"
  echo "round $round helper:      cpu/s peakMB fps new/s psnr worst kbit/s = $line"
  line=$(wf_run) && echo "$line" >>"$work/wf.txt"
  echo "round $round wf-recorder: cpu/s peakMB fps new/s psnr worst kbit/s = $line"
done

/usr/bin/python3 - "$work/helper.txt" "$work/wf.txt" <<'PY'
import statistics, sys
def medians(path):
    rows = [list(map(float, l.split())) for l in open(path) if l.strip()]
    return [statistics.median(c) for c in zip(*rows)]
h, g = medians(sys.argv[1]), medians(sys.argv[2])
names = ["CPU s/s", "peak MB", "frames/s", "new pictures/s", "PSNR dB", "worst PSNR dB", "kbit/s"]
for n, a, b in zip(names, h, g):
    print("%-15s helper %8.2f  wf-recorder %8.2f  ratio %.2f" % (n, a, b, a / b if b else float("nan")))
PY

# The still screen: the client gone, nothing changes.
desktop_close "$DESKTOP_CLIENT_PID"
rm -rf "$work/take"
/usr/bin/python3 "$root/tests/e2e/lib/record_take.py" "$work/helper.sh" "$work" \
  "{\"outDir\":\"$work/take\",\"target\":{\"kind\":\"display\"}}" started "sleep:$seconds" send:stop >/dev/null
/usr/bin/python3 - "$work/time" "$seconds" <<'PY'
import sys
user, system, _ = open(sys.argv[1]).read().split()[-3:]
print("still screen: helper %.3f CPU s/s" % ((float(user) + float(system)) / float(sys.argv[2])))
PY
