#!/usr/bin/env bash
# A take in a Wayland session against GStreamer's recording of the same
# screen cast: headless GNOME (scripts/desktop-wayland.sh) showing a
# full-screen client whose bar crosses the 1920x1080 monitor, ROUNDS rounds
# of SECONDS each, the helper and `gst-launch-1.0 pipewiresrc ! videoconvert
# ! x264enc` (the take's bitrate and key interval, veryfast, no B frames) on
# the same kind of portal cast taking turns. Per run: CPU seconds per
# recorded second and peak memory of the recorder's own process
# (/usr/bin/time; the compositor's software rendering, which costs far more,
# is not counted), frames written per second, and new pictures per second
# (frames where the bar moved: the pictures the stream delivered that the
# movie kept). Medians and the helper/GStreamer ratios at the end.
# Not measured yet: PSNR against a lossless capture.
#
# usage: bench/record_wayland_vs_gstreamer.sh [seconds [rounds]]   (10 and 3)
set -uo pipefail
export LC_ALL=C
seconds=${1:-10}
rounds=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
helper=$root/build/vorn-recorder-helper
source "$root/scripts/desktop-wayland.sh"
source "$root/tests/e2e/lib/wayland/grants.sh"
[ -x "$helper" ] || { echo "build first: ./scripts/build.sh" >&2; exit 1; }

desktop_wayland_start || exit 1
work=$DESKTOP_DIR/bench
mkdir -p "$work"
grant_monitor || exit 1
token=$(cat "$(grant_folder)/screencast-monitor.token")
desktop_wayland_client --fullscreen --bg '#ffee00' --bar '#0022ff' --speed 900 || exit 1
bitrate=4976640  # the helper's screen bitrate at 1920x1080, 30 fps
printf '#!/bin/sh\nexec /usr/bin/time -f "%%U %%S %%M" -o "%s/time" "%s" "$@"\n' "$work" "$helper" >"$work/helper.sh"
chmod +x "$work/helper.sh"

# figures MOVIE TIMEFILE SECONDS: cpu/s, peak MB, frames/s, new pictures/s
figures() {
  /usr/bin/python3 - "$@" <<'PY'
import subprocess, sys
movie, timefile, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
user, system, peak_kb = open(timefile).read().split()[-3:]
track = subprocess.run(["/usr/bin/python3", sys.argv[4], movie, "0022ff"], capture_output=True, text=True,
                       check=True).stdout.split("\n")
frames = int(track[0].split()[1])
places = [l for l in track[1:] if l]
new = sum(1 for a, b in zip(places, places[1:]) if a != b)
print("%.3f %.0f %.1f %.1f" % ((float(user) + float(system)) / seconds, int(peak_kb) / 1024, frames / seconds,
                               new / seconds))
PY
}

: >"$work/helper.txt"
: >"$work/gst.txt"
for ((round = 1; round <= rounds; round++)); do
  rm -rf "$work/take"
  /usr/bin/python3 "$root/tests/e2e/lib/record_take.py" "$work/helper.sh" "$work" \
    "{\"outDir\":\"$work/take\",\"target\":{\"kind\":\"display\"}}" started "sleep:$seconds" send:stop >/dev/null
  line=$(figures "$work/take/screen.mp4" "$work/time" "$seconds" "$root/tests/e2e/lib/wayland/colour_track.py")
  echo "$line" >>"$work/helper.txt"
  echo "round $round helper:    cpu/s peakMB fps new/s = $line"
  rm -f "$work/gst.mp4"
  timeout $((seconds + 60)) /usr/bin/python3 "$root/bench/portal_gst.py" "$token" "$seconds" "$work/gst.mp4" \
    "$work/gst-time" $((bitrate / 1000)) 60
  line=$(figures "$work/gst.mp4" "$work/gst-time" "$seconds" "$root/tests/e2e/lib/wayland/colour_track.py")
  echo "$line" >>"$work/gst.txt"
  echo "round $round gstreamer: cpu/s peakMB fps new/s = $line"
done

/usr/bin/python3 - "$work/helper.txt" "$work/gst.txt" <<'PY'
import statistics, sys
def medians(path):
    rows = [list(map(float, l.split())) for l in open(path) if l.strip()]
    return [statistics.median(c) for c in zip(*rows)]
h, g = medians(sys.argv[1]), medians(sys.argv[2])
names = ["CPU s/s", "peak MB", "frames/s", "new pictures/s"]
for n, a, b in zip(names, h, g):
    print("%-15s helper %8.2f  gstreamer %8.2f  ratio %.2f" % (n, a, b, a / b if b else float("nan")))
PY
