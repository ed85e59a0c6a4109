#!/usr/bin/env bash
# transcribe against pocketsphinx's own command line (pocketsphinx_continuous,
# Debian 12's 5prealpha: the same library and en-US model, its default
# settings) on the same audio: about a minute of flite's rms voice, sixteen
# sentences apart by pauses of 0.6 to 2 s, as a 16 kHz 16-bit WAV (what the
# command line reads; sox dithers the pauses as it would any quiet stretch).
# Per run, as whole processes: wall time, CPU time (user + system), peak
# memory (/usr/bin/time) and the word error rate against the sentences.
# Rounds alternate between the two so that background load hits both alike;
# medians and ratios are printed. Then one run of each on ten minutes of the
# same speech: memory must stay flat with length.
#   bench/transcribe_vs_pocketsphinx.sh [helper] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
helper=$(realpath "${1:-build/vorn-recorder-helper}")
rounds=${2:-5}
command -v pocketsphinx_continuous >/dev/null || { echo "pocketsphinx_continuous is missing (scripts/install-deps.sh)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sentences=(
  "hello world this is a test of the recorder"
  "we will meet again next monday morning"
  "please open the window and close the door"
  "the weather today is warm and sunny"
  "i would like a cup of coffee with milk"
  "she bought three new books at the store"
  "the train leaves the station at seven"
  "can you send me the report by friday"
  "my brother lives in a small house near the river"
  "turn left at the next corner and walk two blocks"
  "the children played in the park after school"
  "we need to finish the project before the end of the month"
  "he called his mother on sunday evening"
  "the meeting has been moved to the large room"
  "one two three four five six seven eight nine ten"
  "thank you very much for your help"
)
pauses=(0.6 1.2 0.8 1.5 2.0)

echo "making the speech..."
parts=()
for i in "${!sentences[@]}"; do
  flite -voice rms -t "${sentences[$i]}" -o "$work/raw$i.wav"
  sox "$work/raw$i.wav" -r 16000 -c 1 -b 32 -e float "$work/s$i.wav" \
    silence 1 0.01 1% reverse silence 1 0.01 1% reverse pad 0 "${pauses[$((i % 5))]}"
  parts+=("$work/s$i.wav")
done
sox "${parts[@]}" -b 16 -e signed "$work/speech.wav" pad 1 0
printf '%s\n' "${sentences[@]}" >"$work/reference.txt"
long_parts=()
for _ in $(seq 10); do long_parts+=("$work/speech.wav"); done
sox "${long_parts[@]}" "$work/long.wav"
for _ in $(seq 10); do cat "$work/reference.txt"; done >"$work/long_reference.txt"
seconds=$(soxi -D "$work/speech.wav")
long_seconds=$(soxi -D "$work/long.wav")
echo "speech: $seconds s; long: $long_seconds s"

# The text each side heard, from its output.
helper_text() { python3 -c "import json, sys; print(json.load(open(sys.argv[1]))['text'])" "$work/out"; }
cli_text() { tr '\n' ' ' <"$work/out"; }

wer() {
  python3 - "$1" "$2" <<'EOF'
import sys
sys.path.insert(0, "bench")
from transcribe_accuracy import errors
ref = open(sys.argv[1]).read().split()
print(f"{errors(ref, open(sys.argv[2]).read().split()) / max(len(ref), 1):.3f}")
EOF
}

# measure <side> <audio> <reference>: "wall cpu peakMB wer"
measure() {
  if [ "$1" = helper ]; then
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$helper" transcribe "$2" >"$work/out" 2>/dev/null
  else
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" pocketsphinx_continuous -infile "$2" >"$work/out" 2>/dev/null
  fi || { echo "failed: $1 on $2" >&2; exit 1; }
  "${1}_text" >"$work/heard"
  read -r wall user sys kb <"$work/time"
  echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $((kb / 1024)) $(wer "$3" "$work/heard")"
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

: >"$work/helper.txt"
: >"$work/cli.txt"
for ((i = 1; i <= rounds; i++)); do
  if ((i % 2)); then order="helper cli"; else order="cli helper"; fi
  for side in $order; do
    m=$(measure "$side" "$work/speech.wav" "$work/reference.txt")
    echo "round $i $side: wall cpu MB WER = $m"
    echo "$m" >>"$work/$side.txt"
  done
done

column() { awk -v c="$2" '{print $c}' "$work/$1.txt" | median; }
printf '\n%-22s %10s %10s %10s\n' "median of $rounds" helper pocketsphinx ratio
for c in "1 wall s" "2 CPU s" "3 peak MB" "4 WER"; do
  read -r n name unit <<<"$c"
  h=$(column helper "$n")
  p=$(column cli "$n")
  printf '%-22s %10s %10s %10s\n' "$name $unit" "$h" "$p" "$(python3 -c "print(round($h / $p, 2) if $p else '-')")"
done
hw=$(column helper 1)
hc=$(column helper 2)
echo "helper: $(python3 -c "print(round($hw / $seconds, 3))") x real time (wall), $(python3 -c "print(round($hc / $seconds, 3))") (CPU)"

echo
echo "ten minutes, one run each (memory flat with length):"
lh=$(measure helper "$work/long.wav" "$work/long_reference.txt")
lc=$(measure cli "$work/long.wav" "$work/long_reference.txt")
echo "helper:       wall cpu MB WER = $lh"
echo "pocketsphinx: wall cpu MB WER = $lc"

echo
python3 - "$(column helper 1)" "$(column cli 1)" "$(column helper 4)" "$(column cli 4)" "$hw" "$seconds" \
  "$(column helper 3)" "$(echo "$lh" | awk '{print $3}')" <<'EOF'
import sys
hw, cw, hwer, cwer, wall, secs, mb, long_mb = map(float, sys.argv[1:])
def aim(ok, text): print(("met    " if ok else "MISSED ") + text)
aim(hw < cw, f"faster than pocketsphinx_continuous ({hw} s against {cw} s)")
aim(hwer <= cwer, f"no worse accuracy (WER {hwer} against {cwer})")
aim(wall / secs < 0.15, f"well under a fifth of real time (wall {wall / secs:.3f}, aim below 0.15)")
aim(long_mb <= mb * 1.25 + 10, f"memory flat with length ({mb:.0f} MB for a minute, {long_mb:.0f} MB for ten)")
EOF
