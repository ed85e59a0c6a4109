#!/usr/bin/env bash
# A display thumbnail of 640 pixels: `thumbnail display <id> out.png 640`
# against `ffmpeg -f x11grab -frames:v 1 -vf scale=640:-1`, each as a whole
# process (no shell between) on the headless desktop with a few windows open.
# Prints the median of each and their ratio (the aim: the helper in under a
# third of ffmpeg's time).
#
# usage: bench/thumbnail_vs_ffmpeg.sh [path/to/vorn-recorder-helper] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
helper=${1:-$root/build/vorn-recorder-helper}
runs=${2:-30}
source "$root/scripts/desktop.sh"
desktop_start
for i in 1 2 3; do
  desktop_window --color "#$((i * 3))0$((9 - i * 2))0c0" --size 500x350 --pos $((i * 220)),$((i * 130)) --title "Bench $i"
done
out=$DESKTOP_DIR/bench
mkdir -p "$out"
id=$("$helper" sources | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["displays"][0]["id"])')

hyperfine -N --style basic --warmup 3 --runs "$runs" --export-json "$out/times.json" \
  -n helper "$helper thumbnail display $id $out/helper.png 640" \
  -n ffmpeg "ffmpeg -loglevel error -y -f x11grab -video_size 1920x1080 -i $DISPLAY -frames:v 1 -vf scale=640:-1 $out/ffmpeg.png" \
  >/dev/null
/usr/bin/python3 - "$out/times.json" <<'EOF'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
h, f = r["helper"]["median"], r["ffmpeg"]["median"]
print("thumbnail display 640: helper median %.1f ms, ffmpeg median %.1f ms, ratio %.2f (aim: below 0.33)"
      % (h * 1000, f * 1000, h / f))
EOF
