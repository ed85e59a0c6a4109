#!/usr/bin/env bash
# A take whose helper is killed outright (SIGKILL: the out-of-memory killer, a
# logout) keeps its pictures: screen.mp4 decodes without a single complaint
# and holds every frame from the start of the take up to at most two seconds
# before the kill, and the helper's own poster reads it.
set -uo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
source "$here/../../scripts/desktop.sh"
desktop_start

desktop_window --colors red,green,blue --interval-ms 100 --bar --title Moving --pos 200,150 --size 400x300 || exit 1

fps=30
seconds=4  # from the "started" line to the kill
mkdir -p "$tmp/killed"
config=$(printf '{"outDir":"%s","target":{"kind":"display"},"fps":%d}' "$tmp/killed/take" "$fps")
status=$(/usr/bin/python3 "$here/lib/record_take.py" "$helper" "$tmp/killed" "$config" started "sleep:$seconds" \
  signal:KILL)
[ "$status" = -9 ] || fail "the helper was not killed: status $status, $(cat "$tmp/killed/err")"
movie=$tmp/killed/take/screen.mp4

complaints=$(ffmpeg -nostdin -v error -i "$movie" -f null - 2>&1)
[ -z "$complaints" ] || fail "decoding the killed take: $complaints"

# Frame n of the take at n / fps, from frame 0 on without a gap, up to at
# most two seconds before the kill (and not past it).
times=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$movie")
frames=$(grep -c . <<<"$times")
/usr/bin/python3 -c '
import sys
fps = int(sys.argv[1])
times = [float(t) for t in sys.stdin.read().split()]
sys.exit(0 if all(abs(t - n / fps) < 1e-3 for n, t in enumerate(times)) else 1)
' "$fps" <<<"$times" || fail "frame times: $(paste -sd' ' <<<"$times" | cut -c1-300)"
[ "$frames" -ge $(((seconds - 2) * fps)) ] && [ "$frames" -le $(((seconds + 1) * fps)) ] ||
  fail "$frames frames kept of a take killed after $seconds s at $fps fps"

"$helper" poster "$movie" 1000 "$tmp/poster.png" >"$tmp/poster.out" 2>&1 || fail "poster: $(cat "$tmp/poster.out")"
[ -s "$tmp/poster.png" ] || fail "poster wrote no picture"

[ "$failures" = 0 ] && echo "record_crash: all passed ($frames frames kept of about $((seconds * fps + 1)))"
exit "$failures"
