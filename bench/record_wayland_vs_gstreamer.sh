#!/usr/bin/env bash
# A take in a Wayland session against GStreamer's recording of the same
# screen cast: headless GNOME (scripts/desktop-wayland.sh) showing a
# full-screen client whose bar crosses the 1920x1080 monitor, ROUNDS rounds
# of SECONDS each. Each round records with the helper and with two GStreamer
# pipelines on the same kind of portal cast, in an order that turns each
# round:
#   gst      pipewiresrc ! videoconvert ! x264enc at the take's bitrate and
#            key interval, x264enc's own defaults otherwise (medium, no B
#            frames, 40 frames of lookahead, frame threads as many as x264
#            likes): the recording GStreamer makes when asked plainly;
#   gst-rt   the same at the helper's effort: veryfast, no lookahead
#            (zerolatency), and x264's slices on the helper's 2 threads.
# Beside each recording, a second consumer of the same PipeWire node
# (pipewiresrc BGRx into ffmpeg's libx264rgb at qp 0, processes of their
# own) keeps every picture the cast delivered, losslessly;
# bench/aligned_quality.py matches the recording's frames to it. Per run: CPU seconds per recorded second and peak memory of
# the recorder's own process (/usr/bin/time), frames written per second,
# RGB PSNR against the lossless pictures (mean and 5th percentile; frames
# showing a picture the reference missed, which happens under load, are
# counted apart), new pictures shown per second against those delivered in
# the same time, the
# longest still and how many stills over 150 ms (the bar never stops), and
# the compositor's own CPU in that time, which is the test desktop's
# software rendering and not counted for either. The CPU of the helper's
# threads is printed per round. Medians and the
# helper/GStreamer ratios at the end.
#
# usage: bench/record_wayland_vs_gstreamer.sh [seconds [rounds]]   (10 and 3)
# HELPER=path: another build of the helper; BASE=path and RUNS="helper base
# gst gst-rt": one more build of the helper ("base") to compare with;
# RUNS="helper gst": fewer recorders.
set -uo pipefail
export LC_ALL=C
seconds=${1:-10}
rounds=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
helper=${HELPER:-$root/build/vorn-recorder-helper}
source "$root/scripts/desktop-wayland.sh"
source "$root/tests/e2e/lib/wayland/grants.sh"
[ -x "$helper" ] || { echo "build first: ./scripts/build.sh" >&2; exit 1; }
read -r -a names <<<"${RUNS:-helper gst gst-rt}"

desktop_wayland_start || exit 1
work=$DESKTOP_DIR/bench
mkdir -p "$work"
grant_monitor || exit 1
token=$(cat "$(grant_folder)/screencast-monitor.token")
desktop_wayland_client --fullscreen --bg '#ffee00' --bar '#0022ff' --speed 900 || exit 1
kbps=4977  # the helper's screen bitrate at 1920x1080, 30 fps
keyint=60  # its key interval: 2 s
# The helper under /usr/bin/time, its threads sampled while it runs.
wrap() {
  cat >"$work/$1.sh" <<SH
#!/bin/sh
exec /usr/bin/time -f "%U %S %M" -o "$work/time" sh -c '/usr/bin/python3 "$root/bench/thread_cpu.py" \$\$ "$work/threads" </dev/null >/dev/null 2>&1 & exec "$2" "\$@"' helper "\$@"
SH
  chmod +x "$work/$1.sh"
}
wrap helper "$helper"
[ -n "${BASE:-}" ] && wrap base "$BASE"
declare -A tails=(
  [gst]="videoconvert ! x264enc bitrate=$kbps key-int-max=$keyint ! video/x-h264,profile=high ! mp4mux ! filesink location=$work/movie.mp4"
  [gst-rt]="videoconvert ! x264enc bitrate=$kbps key-int-max=$keyint speed-preset=veryfast tune=zerolatency threads=2 ! video/x-h264,profile=high ! mp4mux ! filesink location=$work/movie.mp4"
)

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

# The PipeWire node of the desktop's cast, once there is one (at most 20 s).
cast_node() {
  local deadline=$((SECONDS + 20)) node
  while [ $SECONDS -lt $deadline ]; do
    node=$(pw-dump 2>/dev/null | /usr/bin/python3 -c '
import json, sys
for o in json.load(sys.stdin):
    if o.get("type", "").endswith(":Node") and o.get("info", {}).get("props", {}).get("media.class") == "Stream/Output/Video":
        print(o["id"])
        break')
    [ -n "$node" ] && { echo "$node"; return 0; }
    sleep 0.2
  done
  return 1
}

# record NAME: one recording of SECONDS into $work/movie.mp4, its time file
# in $work/time; a second consumer of the same cast writes every picture it
# delivers to $work/reference.mkv, losslessly, in a process of its own.
record() {
  local name=$1 recorder reference encoder node before after
  rm -f "$work/movie.mp4" "$work/reference.mkv" "$work/time" "$work/threads"
  rm -rf "$work/take"
  if [ "$name" = helper ] || [ "$name" = base ]; then
    /usr/bin/python3 "$root/tests/e2e/lib/record_take.py" "$work/$name.sh" "$work" \
      "{\"outDir\":\"$work/take\",\"target\":{\"kind\":\"display\"}}" started "sleep:$seconds" send:stop >/dev/null &
  else
    timeout $((seconds + 60)) /usr/bin/python3 "$root/bench/portal_gst.py" "$token" "$seconds" "$work/time" \
      "${tails[$name]}" &
  fi
  recorder=$!
  before=$(cpu_ticks "$DESKTOP_COMPOSITOR_PID")
  node=$(cast_node) || { echo "no cast for $name" >&2; wait "$recorder"; return 1; }
  # The reference's two processes, through a pipe of their own.
  rm -f "$work/pictures"
  mkfifo "$work/pictures"
  ffmpeg -v error -f rawvideo -pix_fmt bgr0 -s 1920x1080 -r 30 -i "$work/pictures" -c:v libx264rgb -qp 0 \
    -preset ultrafast -threads 4 "$work/reference.mkv" &
  encoder=$!
  gst-launch-1.0 -q pipewiresrc path="$node" ! videoconvert ! video/x-raw,format=BGRx ! \
    fdsink fd=1 >"$work/pictures" &
  reference=$!
  wait "$recorder"
  after=$(cpu_ticks "$DESKTOP_COMPOSITOR_PID")
  echo "$(((after - before) * 100 / $(getconf CLK_TCK) / seconds))" >"$work/compositor"
  # pipewiresrc outlives its node and never ends its stream: the pictures
  # are through the pipe by now, and ffmpeg ends the file at its end.
  kill "$reference" 2>/dev/null
  wait "$reference" "$encoder"
  if [ "$name" = helper ] || [ "$name" = base ]; then
    mv "$work/take/screen.mp4" "$work/movie.mp4"
    # The thread sampler writes its figures a moment after the helper ends.
    local deadline=$((SECONDS + 5))
    until [ -s "$work/threads" ] || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
  fi
  [ -s "$work/movie.mp4" ] && [ -s "$work/reference.mkv" ]
}

# figures: cpu/s, peak MB, peak MB per recorded second, frames/s, PSNR mean,
# PSNR 5th percentile, share of frames unmatched, new pictures/s,
# delivered/s, longest still ms, stills, compositor cpu/s
figures() {
  local quality
  quality=$(/usr/bin/python3 "$root/bench/aligned_quality.py" "$work/reference.mkv" "$work/movie.mp4") || return 1
  /usr/bin/python3 - "$work/time" "$seconds" "$work/movie.mp4" "$quality" "$(cat "$work/compositor")" <<'PY'
import subprocess, sys
timefile, seconds, movie, quality, compositor = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
user, system, peak_kb = open(timefile).read().split()[-3:]
frames = int(subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_packets", "-of", "csv=p=0", movie], capture_output=True, text=True,
                            check=True).stdout.strip())
peak = int(peak_kb) / 1024
print("%.3f %.0f %.1f %.1f %s %.2f" % ((float(user) + float(system)) / seconds, peak, peak / seconds, frames / seconds,
                                       quality, int(compositor) / 100))
PY
}

for name in "${names[@]}"; do : >"$work/$name.txt"; done
for ((round = 1; round <= rounds; round++)); do
  for ((i = 0; i < ${#names[@]}; i++)); do
    name=${names[(i + round - 1) % ${#names[@]}]}
    record "$name" || continue
    [ "$name" = helper ] || [ "$name" = base ] && cp "$work/threads" "$work/$name-threads.$round"
    line=$(figures) || { echo "round $round $name: no figures" >&2; continue; }
    echo "$line" >>"$work/$name.txt"
    printf 'round %d %-7s %s\n' "$round" "$name" "$line"
  done
  for name in helper base; do
    [ -f "$work/$name-threads.$round" ] &&
      echo "round $round $name threads (name, threads, CPU s):" $(cat "$work/$name-threads.$round")
  done
done

/usr/bin/python3 - "$work" "${names[@]}" <<'PY'
import statistics, sys
work, names = sys.argv[1], sys.argv[2:]
def medians(name):
    rows = [list(map(float, l.split())) for l in open("%s/%s.txt" % (work, name)) if l.strip()]
    return [statistics.median(c) for c in zip(*rows)] if rows else None
columns = ["CPU s/s", "peak MB", "peak MB/s", "frames/s", "PSNR dB", "PSNR p5 dB", "unmatched", "new pictures/s",
           "delivered/s", "longest still ms", "stills >150ms", "compositor CPU s/s"]
m = {n: medians(n) for n in names}
print("%-20s" % "median" + "".join("%12s" % n for n in names) + "".join("%14s" % ("helper/" + n) for n in names[1:]))
for c, title in enumerate(columns):
    row = "%-20s" % title + "".join("%12.2f" % m[n][c] if m[n] else "%12s" % "-" for n in names)
    for n in names[1:]:
        row += "%14.2f" % (m["helper"][c] / m[n][c]) if m["helper"] and m[n] and m[n][c] else "%14s" % "-"
    print(row)
PY
