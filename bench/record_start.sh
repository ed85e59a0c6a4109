#!/usr/bin/env bash
# How soon a take starts, as the host sees it: the helper is spawned and its
# configuration line written at once (the host's real case), and the time
# runs from that write to the "started" line. TAKES short takes of a whole
# display on a still screen (one plain window on the headless desktop), each
# stopped right after its start; prints each time and the median, and with
# --raw only the times, one line, for bench/record_vs_ffmpeg.sh.
#
# usage: bench/record_start.sh [--raw] [takes]   (default 10; after ./scripts/build.sh)
set -uo pipefail
export LC_ALL=C  # a decimal point in $EPOCHREALTIME
root=$(cd "$(dirname "$0")/.." && pwd)
raw=""
if [ "${1:-}" = --raw ]; then raw=1; shift; fi
takes=${1:-10}
case $takes in '' | *[!0-9]*) echo "usage: $0 [--raw] [takes]" >&2; exit 2 ;; esac
helper=${BUILD_DIR:-$root/build}/vorn-recorder-helper
[ -x "$helper" ] || { echo "record_start: $helper is missing (build first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A desktop of its own, also when started from inside another one.
unset DESKTOP_DIR
source "$root/scripts/desktop.sh"
desktop_start >&2 || exit 1
desktop_window --color '#3366cc' --size 800x600 --pos 200,200 >/dev/null || { echo "record_start: no window" >&2; exit 1; }

# take N: prints the milliseconds from the configuration line to "started".
take() {
  local dir=$work/take-$1 line t0 t1 started=""
  mkdir -p "$dir"
  coproc REC { "$helper" record 2>"$dir/helper.err"; }
  local pid=$REC_PID in=${REC[1]} out=${REC[0]}
  t0=$EPOCHREALTIME
  printf '{"outDir":"%s","target":{"kind":"display"},"fps":30}\n' "$dir/take" >&"$in"
  while read -r -t 20 line <&"$out"; do
    case $line in
      *'"type":"started"'*) started=1; break ;;
      *'"type":"error"'*) break ;;
    esac
  done
  t1=$EPOCHREALTIME
  echo stop >&"$in"
  while read -r -t 30 line <&"$out"; do :; done
  exec {in}>&-
  wait "$pid" 2>/dev/null
  if [ -z "$started" ]; then
    echo "record_start: take $1 did not start: $(tail -n 3 "$dir/helper.err")" >&2
    return 1
  fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%d\n", (b - a) * 1000 + 0.5 }'
}

times=()
for ((k = 1; k <= takes; k++)); do
  ms=$(take "$k") && times+=("$ms")
done
desktop_stop
[ "${#times[@]}" -gt 0 ] || exit 1
if [ -n "$raw" ]; then
  echo "${times[*]}"
  exit 0
fi
median=$(printf '%s\n' "${times[@]}" | sort -n |
  awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
echo "still screen: started after $median ms (median of ${#times[@]}: ${times[*]}); aim: at most 100 ms"
