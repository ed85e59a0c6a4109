#!/usr/bin/env bash
# transcribe as the host runs it, on generated speech (flite's rms voice,
# which pocketsphinx hears): a take-like movie (H.264 and 48 kHz AAC) whose
# audio starts 2.5 s in and has a 3-second hole between two sentences, on
# both recognition paths; other containers; every failure's message; no
# temporary file left behind, signals and a vanished reader included. No
# desktop needed.
set -uo pipefail
helper=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
source "$here/lib/common.sh"
for tool in flite sox ffmpeg; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
# Every run keeps its temporary file here, so that leftovers show.
export TMPDIR=$tmp/scratch
mkdir "$TMPDIR"
leftovers() { [ -z "$(ls -A "$TMPDIR")" ] || fail "$1: left $(ls "$TMPDIR")"; }

# One sentence of speech, 48 kHz mono, without flite's silence around it.
speak() {
  flite -voice rms -t "$1" -o "$tmp/raw.wav" &&
    sox -D "$tmp/raw.wav" -r 48000 -c 1 "$2" silence 1 0.01 1% reverse silence 1 0.01 1% reverse
}
ms() { python3 -c "print(round(($1) * 1000))"; }

first="hello world this is a test of the recorder"
second="one two three four five six seven eight nine ten"
speak "$first" "$tmp/a.wav" && speak "$second" "$tmp/b.wav" || { echo "FAIL: speech"; exit 1; }
da=$(soxi -D "$tmp/a.wav")
db=$(soxi -D "$tmp/b.wav")
# The sentences 0.6 s apart, then everything after the pause moved 3 s later
# by the time stamps alone: the audio track has a hole there.
sox -D "$tmp/a.wav" -p pad 0 0.6 | sox -D - "$tmp/b.wav" "$tmp/ab.wav"
offset=2.5
cut=$(python3 -c "print($offset + $da + 0.3)")
ffmpeg -v error -y -f lavfi -i color=c=blue:s=320x240:r=30 -itsoffset "$offset" -i "$tmp/ab.wav" \
  -map 0:v -map 1:a -af "asetpts=PTS+gte(T\,$cut)*3/TB" -c:v libx264 -preset ultrafast -c:a aac -b:a 128k \
  -t 14 "$tmp/camera.mp4" || { echo "FAIL: movie"; exit 1; }
placed=(
  "$(ms "$offset"):$(ms "$offset + $da"):$first"
  "$(ms "$offset + $da + 3.6"):$(ms "$offset + $da + 3.6 + $db"):$second"
)

# Measured: both paths hear both sentences word for word here; pocketsphinx
# is brittle enough that one word in ten may change elsewhere.
max_wer=0.1
tolerance=300
for legacy in 0 1; do
  VORN_TRANSCRIBE_LEGACY=$legacy "$helper" transcribe "$tmp/camera.mp4" >"$tmp/out" 2>"$tmp/err"
  status=$?
  [ "$status" = 0 ] || fail "take, legacy=$legacy: status $status ($(cat "$tmp/err"))"
  [ -s "$tmp/err" ] && fail "take, legacy=$legacy: stderr $(cat "$tmp/err")"
  python3 "$here/lib/transcript_check.py" "$tmp/out" "$max_wer" "$tolerance" en-US "${placed[@]}" ||
    fail "take, legacy=$legacy"
  leftovers "take, legacy=$legacy"
done

# Other containers, the locale from the argument and from the environment.
ffmpeg -v error -y -i "$tmp/a.wav" -af "adelay=2500" -c:a aac "$tmp/late.m4a"
# Without dither: low-level noise that changes from run to run changes what
# pocketsphinx hears (a stray word now and then).
sox -D "$tmp/a.wav" -r 16000 -b 16 "$tmp/late.wav" pad 2.5 0.5
# Speech across the end of the first half minute, which the decoder holds
# back before it starts.
sox -D "$tmp/a.wav" -r 16000 -b 16 "$tmp/across.wav" pad 29 0.5
# <file> <legacy> <locale argument or -> <LANG> <locale reported> <speech start, s>
cases=(
  "late.m4a 0 - en_GB.UTF-8 en-US 2.5"
  "late.wav 0 en_US - en-US 2.5"
  "late.wav 1 en-gb - en-GB 2.5"
  "late.m4a 1 - C.UTF-8 en-US 2.5"
  "across.wav 0 en-US - en-US 29"
  "across.wav 1 en-US - en-US 29"
)
for c in "${cases[@]}"; do
  read -r file legacy locale lang want start <<<"$c"
  args=("$tmp/$file")
  [ "$locale" = - ] || args+=("$locale")
  env -u LC_ALL -u LC_MESSAGES LANG="${lang#-}" VORN_TRANSCRIBE_LEGACY=$legacy \
    "$helper" transcribe "${args[@]}" >"$tmp/out" 2>"$tmp/err" || fail "$c: $(cat "$tmp/err")"
  python3 "$here/lib/transcript_check.py" "$tmp/out" "$max_wer" "$tolerance" "$want" \
    "$(ms "$start"):$(ms "$start + $da"):$first" || fail "$c"
  leftovers "$c"
done

# Failures: one message on standard error, nothing on standard output, exit 1.
ffmpeg -v error -y -f lavfi -i color=c=red:s=160x120:d=1 -c:v libx264 "$tmp/silent movie.mp4"
head -c 100000 /dev/urandom >"$tmp/noise.mp4"
head -c 20000 "$tmp/camera.mp4" >"$tmp/cut.mp4"
# A time stamp a day into the recording.
ffmpeg -v error -y -itsoffset 86400 -i "$tmp/a.wav" -c:a aac "$tmp/far.m4a"
failures_table=(
  "0|$tmp/none.mp4||No file at $tmp/none.mp4."
  "0|$tmp/silent movie.mp4||silent movie.mp4 has no audio track."
  "0|$tmp/noise.mp4||Could not read noise.mp4: Invalid data found when processing input"
  "0|$tmp/cut.mp4||Could not read cut.mp4: Invalid data found when processing input"
  "0|$tmp/far.m4a||Could not decode far.m4a: its audio has more than 14400 seconds of gaps"
  "0|$tmp/camera.mp4|de-DE|On-device transcription does not support de-DE."
  "1|$tmp/camera.mp4|de-DE|On-device speech recognition is not available for de-DE on this Mac."
  "0|$tmp/camera.mp4|env:fr_FR.UTF-8|On-device transcription does not support fr_FR."
  "0|$tmp/camera.mp4|<empty>|On-device transcription does not support ."
)
for row in "${failures_table[@]}"; do
  IFS='|' read -r legacy file locale want <<<"$row"
  args=("$file")
  lang=en_US.UTF-8
  case $locale in
    "") ;;
    "<empty>") args+=("") ;;
    env:*) lang=${locale#env:} ;;
    *) args+=("$locale") ;;
  esac
  env -u LC_ALL -u LC_MESSAGES LANG="$lang" VORN_TRANSCRIBE_LEGACY=$legacy \
    "$helper" transcribe "${args[@]}" >"$tmp/out" 2>"$tmp/err"
  status=$?
  [ "$status" = 1 ] || fail "$want: status $status"
  [ -s "$tmp/out" ] && fail "$want: stdout $(cat "$tmp/out")"
  [ "$(cat "$tmp/err")" = "$want" ] || fail "stderr '$(cat "$tmp/err")', expected '$want'"
  leftovers "$want"
done

# Standard output whose reader is gone (the host died, or "| true"): the
# transcript cannot be written, which is a failure, not a death by SIGPIPE.
python3 - "$helper" "$tmp/late.wav" >"$tmp/status" 2>"$tmp/err" <<'EOF_PY'
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
run = subprocess.run([sys.argv[1], "transcribe", sys.argv[2], "en-US"], stdout=w, stderr=subprocess.PIPE)
print(run.returncode)
sys.stderr.buffer.write(run.stderr)
EOF_PY
[ "$(cat "$tmp/status")" = 1 ] || fail "reader gone: status $(cat "$tmp/status")"
want="Could not write to standard output: Broken pipe"
[ "$(cat "$tmp/err")" = "$want" ] || fail "reader gone: stderr '$(cat "$tmp/err")', expected '$want'"
leftovers "reader gone"

# A signal while the engine runs removes the temporary file, and the process
# still ends by that signal. A minute of speech keeps it busy long enough.
# The helper starts with every signal at its default (a background job of a
# script would ignore SIGINT and SIGQUIT, and an ignored signal is no way out).
ulimit -c 0
for i in 1 2 3 4 5 6; do echo "$tmp/ab.wav"; done | sed "s/^/file '/; s/$/'/" >"$tmp/list.txt"
ffmpeg -v error -y -f concat -safe 0 -i "$tmp/list.txt" -c:a aac "$tmp/long.m4a"
for signal in TERM INT HUP QUIT USR1 USR2 ALRM; do
  env --default-signal "$helper" transcribe "$tmp/long.m4a" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    [ -n "$(ls -A "$TMPDIR")" ] && break
    sleep 0.05
  done
  [ -n "$(ls -A "$TMPDIR")" ] || fail "SIG$signal: no temporary file appeared"
  ls "$TMPDIR" | grep -Eq '^vorn-transcribe-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\.caf$' ||
    fail "SIG$signal: temporary file named $(ls "$TMPDIR")"
  kill -"$signal" "$pid"
  wait "$pid"
  status=$?
  want=$((128 + $(kill -l "$signal")))
  [ "$status" = "$want" ] || fail "SIG$signal: status $status, expected $want"
  leftovers "SIG$signal"
done

# The helper does not link pocketsphinx; without its speech module,
# transcribe says so.
if readelf -d "$helper" | grep -E 'NEEDED.*(pocketsphinx|sphinxbase)' >&2; then
  fail "the helper links pocketsphinx itself"
fi
mkdir "$tmp/alone"
cp "$helper" "$(dirname "$helper")/vorn-media.so" "$tmp/alone/"
"$tmp/alone/vorn-recorder-helper" transcribe "$tmp/camera.mp4" >"$tmp/out" 2>"$tmp/err"
status=$?
[ "$status" = 1 ] || fail "no speech module: status $status"
want="The speech module $tmp/alone/vorn-speech.so could not be loaded: cannot open shared object file: No such file or directory"
[ "$(cat "$tmp/err")" = "$want" ] || fail "no speech module: stderr '$(cat "$tmp/err")'"
leftovers "no speech module"

[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "transcribe: all passed"
