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
# helper/wf-recorder ratios at the end. The CPU of each recorder's threads
# (bench/thread_cpu.py) is printed per round, and once the x264 settings
# wf-recorder's file names.
#
# usage: bench/record_wlroots_vs_wfrecorder.sh [seconds [rounds]]   (10 and 3)
# HELPER=path: another build than build/ to measure; BASE=path: another
# build of the helper, taking its turn in every round
# (before/after figures under the same load).
set -uo pipefail
export LC_ALL=C
seconds=${1:-10}
rounds=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
helper=${HELPER:-$root/build/vorn-recorder-helper}
source "$root/scripts/desktop-sway.sh"
[ -x "$helper" ] || { echo "build first: ./scripts/build.sh" >&2; exit 1; }
command -v wf-recorder >/dev/null || { echo "wf-recorder is missing (scripts/install-deps.sh)" >&2; exit 1; }

desktop_sway_start || exit 1
work=$DESKTOP_DIR/bench
mkdir -p "$work"
desktop_wayland_client --fullscreen --bg '#ffee00' --bar '#0022ff' --speed 900 || exit 1
bitrate=4976640  # the helper's screen bitrate at 1920x1080, 30 fps
# wrap NAME COMMAND: COMMAND under /usr/bin/time, its threads sampled while it runs.
wrap() {
  cat >"$work/$1.sh" <<SH
#!/bin/sh
exec /usr/bin/time -f "%U %S %M" -o "$work/time" sh -c '/usr/bin/python3 "$root/bench/thread_cpu.py" \$\$ "$work/threads" </dev/null >/dev/null 2>&1 & exec "$2" "\$@"' helper "\$@"
SH
  chmod +x "$work/$1.sh"
}
wrap helper "$helper"
names=(helper wf)
if [ -n "${BASE:-}" ]; then
  wrap base "$BASE"
  names=(helper base wf)
fi
wrap wf "$(command -v wf-recorder)"
# The thread sampler writes its figures a moment after the process ends.
threads_of() {
  local deadline=$((SECONDS + 5))
  until [ -s "$work/threads" ] || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
  cp "$work/threads" "$work/$1-threads.$2" 2>/dev/null
}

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

# helper_run NAME ROUND: one take of $seconds.
helper_run() {
  rm -rf "$work/take" "$work/threads" "$work/time" "$work/out"
  /usr/bin/python3 "$root/tests/e2e/lib/record_take.py" "$work/$1.sh" "$work" \
    "{\"outDir\":\"$work/take\",\"target\":{\"kind\":\"display\"}}" started "sleep:$seconds" send:stop >/dev/null
  # A take that ended before its stop is no figure of a whole take.
  grep -q '"reason":"stop"' "$work/out" 2>/dev/null ||
    { echo "round $2 $1: the take did not end at its stop: $(tail -c 400 "$work/out" 2>/dev/null) $(tail -n 3 "$work/err" 2>/dev/null)" >&2; return 1; }
  threads_of "$1" "$2"
  figures "$work/take/screen.mp4" "$work/time"
}

# wf_run NAME ROUND: wf-recorder for $seconds from its first frame, ended as
# a person would (SIGINT).
wf_run() {
  rm -f "$work/wf.mp4" "$work/time" "$work/threads"
  "$work/wf.sh" -o HEADLESS-1 -c libx264 -b 0 -p "b=$bitrate" -f "$work/wf.mp4" </dev/null >"$work/wf.log" 2>&1 &
  local timer=$! pid=""
  # time's child is the shell that became wf-recorder (the sampler is its child).
  desktop_wait_for "wf-recorder" bash -c "pgrep -P $timer >/dev/null && [ -s '$work/wf.mp4' ]" || return 1
  pid=$(pgrep -P "$timer")
  sleep "$seconds"
  kill -INT "$pid"
  wait "$timer"
  threads_of "$1" "$2"
  figures "$work/wf.mp4" "$work/time"
}

for name in "${names[@]}"; do : >"$work/$name.txt"; done
for ((round = 1; round <= rounds; round++)); do
  # The order turns each round, so that no recorder always follows another.
  for ((i = 0; i < ${#names[@]}; i++)); do
    name=${names[(i + round - 1) % ${#names[@]}]}
    if [ "$name" = wf ]; then line=$(wf_run "$name" "$round"); else line=$(helper_run "$name" "$round"); fi &&
      echo "$line" >>"$work/$name.txt"
    printf 'round %d %-6s cpu/s peakMB fps new/s psnr worst kbit/s = %s\n' "$round" "$name" "$line"
  done
  for name in "${names[@]}"; do
    [ -f "$work/$name-threads.$round" ] &&
      echo "round $round $name threads (name, threads, CPU s):" $(head -n 6 "$work/$name-threads.$round")
  done
done
# What wf-recorder asked of x264, as its file's encoder note tells.
[ -s "$work/wf.mp4" ] && echo "wf-recorder's x264: $(strings -n 40 "$work/wf.mp4" | grep -m1 -o 'x264 - core.*' | cut -c1-600)"

/usr/bin/python3 - "$work" "${names[@]}" <<'PY'
import statistics, sys
work, names = sys.argv[1], sys.argv[2:]
def medians(name):
    rows = [list(map(float, l.split())) for l in open("%s/%s.txt" % (work, name)) if l.strip()]
    return [statistics.median(c) for c in zip(*rows)] if rows else None
g = medians("wf")
labels = ["CPU s/s", "peak MB", "frames/s", "new pictures/s", "PSNR dB", "worst PSNR dB", "kbit/s"]
for name in names[:-1]:
    h = medians(name)
    if not h or not g:
        continue
    for n, a, b in zip(labels, h, g):
        print("%-15s %-6s %8.2f  wf-recorder %8.2f  ratio %.2f" % (n, name, a, b, a / b if b else float("nan")))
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
