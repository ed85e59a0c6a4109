#!/usr/bin/env bash
# transcribe's word error rate against pocketsphinx's own command line
# (pocketsphinx_continuous, its default settings, the same library and en-US
# model) on speech that no setting was chosen on. Two fixed halves of
# everyday sentences (bench/speech/tuning.txt, bench/speech/heldout.txt):
# settings may be chosen on the tuning half only; the held-out half shows
# whether they carry over.
#
# Per half, for every voice (flite's rms, slt, awb and kal16, espeak-ng's
# en-us), at two speeds (as spoken, and 1.25 times faster), clean and with a
# low pink noise under the whole recording, the half's sentences are joined
# with pauses of 0.5 to 1.4 s and stored two ways:
#   wav  16 kHz mono 16-bit, what the command line reads: both sides hear
#        the same samples, so only the recognisers differ;
#   m4a  AAC, 48 kHz stereo, as a recording would be: the helper extracts
#        its own 16 kHz audio; the command line reads ffmpeg's resampling.
# The helper also transcribes ffmpeg's 16 kHz WAV of each m4a ("helper via
# ffmpeg"): if that hears better than the m4a itself, the helper's own
# extraction loses something.
# sox runs in repeatable mode (-R): the noise and the dither are the same on
# every run, so figures of different runs and builds compare.
# Runs go in parallel (jobs, default the processor count); speed is taken as
# CPU time per second of audio, which parallel runs disturb less than wall
# time (bench/transcribe_vs_pocketsphinx.sh measures wall time alone).
#   bench/transcribe_accuracy.sh [--helper PATH] [--half tuning|heldout|both]
#                                [--jobs N] [--keep DIR] [--sides helper,cli,...]
# --keep DIR keeps the recordings and transcripts there; recordings already
# there are used again.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=$(pwd)/bench
helper=build/vorn-recorder-helper
halves="tuning heldout"
jobs=$(nproc)
keep=
sides=()
while (($#)); do
  case $1 in
    --helper) helper=$2; shift 2 ;;
    --half) [ "$2" = both ] || halves=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --sides) sides=(--sides "$2"); shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
helper=$(realpath "$helper")
for tool in pocketsphinx_continuous flite espeak-ng sox ffmpeg; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)"; exit 1; }
done
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  work=$(realpath "$keep")
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

voices="flite:rms flite:slt flite:awb flite:kal16 espeak:en-us"
speeds="1.0 1.25"
pauses=(0.5 1.1 0.7 1.4 0.9)

# speak <voice> <speed> <half> <dir>: the half's sentences in one 16 kHz
# float WAV, speech.wav, with a second of silence before the first.
speak() {
  local voice=$1 speed=$2 half=$3 dir=$4 i=0 parts=()
  mkdir -p "$dir"
  while read -r sentence; do
    case $voice in
      flite:*) flite -voice "${voice#flite:}" -t "$sentence" -o "$dir/raw$i.wav" ;;
      espeak:*) espeak-ng -v "${voice#espeak:}" -w "$dir/raw$i.wav" "$sentence" ;;
    esac
    local tempo=()
    [ "$speed" = 1.0 ] || tempo=(tempo -s "$speed")
    sox -R "$dir/raw$i.wav" -r 16000 -c 1 -b 32 -e float "$dir/part$i.wav" \
      silence 1 0.01 1% reverse silence 1 0.01 1% reverse "${tempo[@]}" pad 0 "${pauses[$((i % 5))]}"
    parts+=("$dir/part$i.wav")
    i=$((i + 1))
  done <"$bench/speech/$half.txt"
  sox -R "${parts[@]}" "$dir/speech.wav" pad 1 0
  rm -f "$dir"/raw*.wav "$dir"/part*.wav
}

# store <dir> <noise>: that recording as wav and m4a, and ffmpeg's 16 kHz of
# the m4a.
store() {
  local dir=$1 noise=$2 source=$1/speech.wav
  if [ "$noise" = noise ]; then
    # Pink noise at about -46 dB below full scale, under speech and pauses.
    sox -R -n -r 16000 -c 1 -b 32 -e float "$dir/pink.wav" synth "$(soxi -D "$source")" pinknoise vol 0.005
    sox -R -m "$source" "$dir/pink.wav" "$dir/noisy.wav"
    source=$dir/noisy.wav
  fi
  sox -R "$source" -b 16 -e signed "$dir/$noise.wav"
  ffmpeg -nostdin -loglevel error -y -i "$source" -ar 48000 -ac 2 -c:a aac -b:a 128k "$dir/$noise.m4a"
  ffmpeg -nostdin -loglevel error -y -i "$dir/$noise.m4a" -ar 16000 -ac 1 -c:a pcm_s16le \
    -map_metadata -1 -fflags +bitexact -flags:a +bitexact "$dir/$noise.m4a.wav"
}
export -f speak store
export bench pauses_list="${pauses[*]}"

echo "making the speech ($halves)..."
tasks=()
for half in $halves; do
  for voice in $voices; do
    for speed in $speeds; do tasks+=("$half $voice $speed"); done
  done
done
todo=()
for t in "${tasks[@]}"; do
  read -r half voice speed <<<"$t"
  [ -f "$work/$half/${voice/:/-}/$speed/noise.m4a.wav" ] || todo+=("$t")
done
((${#todo[@]} == 0)) || printf '%s\n' "${todo[@]}" | xargs -P "$jobs" -L 1 bash -c 'set -e
  pauses=($pauses_list)
  dir='"$work"'/$0/${1/:/-}/$2
  speak "$1" "$2" "$0" "$dir" && store "$dir" clean && store "$dir" noise'

echo "transcribing ($jobs at a time)..."
python3 "$bench/transcribe_accuracy.py" --helper "$helper" --jobs "$jobs" --work "$work" --halves $halves "${sides[@]}"
