#!/usr/bin/env bash
# The record command's first steps through the built helper: the
# configuration line missing, not JSON, or not fitting the format ends the
# process with status 1, one message on standard error and no output line; a
# valid one reaches the recorder, which (with no X server here to answer for
# accessibility) refuses the take with one "error" line and no files.
set -uo pipefail
unset DISPLAY DBUS_SESSION_BUS_ADDRESS
helper=$1
tmp=$(mktemp -d)
trap 'exec 3>&-; rm -rf "$tmp"' EXIT
failures=0
prefix='The record config is not valid JSON for this helper: '
valid='{"outDir":"'$tmp'/take","target":{"kind":"display"},"micId":"default"}'
refusal='Accessibility permission is missing (vorn needs it to see what you click and type). Grant it in System Settings > Privacy & Security > Accessibility (turn on vorn).'
refused='{"type":"error","message":"'$refusal'"}'

# run <name> <stdin bytes (printf format)> <expected status> <expected stdout> <expected stderr>
run() {
  local name=$1 input=$2 want_rc=$3 want_out=$4 want_err=$5
  printf "$input" | timeout 20 "$helper" record >"$tmp/out" 2>"$tmp/err"
  local rc=$?
  local got_out got_err
  got_out=$(cat "$tmp/out"; printf x)
  got_err=$(cat "$tmp/err"; printf x)
  if [ "$rc" != "$want_rc" ] || [ "$got_out" != "${want_out}x" ] || [ "$got_err" != "${want_err}x" ]; then
    echo "FAIL $name: status $rc (want $want_rc)"
    echo "  stdout: $(printf %q "${got_out%x}") want $(printf %q "$want_out")"
    echo "  stderr: $(printf %q "${got_err%x}") want $(printf %q "$want_err")"
    failures=$((failures + 1))
  fi
}

nl=$'\n'
run "empty input" '' 1 '' "record reads its config as the first stdin line.$nl"
run "missing outDir" '{"target":{"kind":"display"}}\n' 1 '' "${prefix}\"outDir\" is missing.$nl"
run "fraction for an integer" '{"outDir":"/o","target":{"kind":"display"},"fps":30.5}\n' 1 '' \
  "${prefix}\"fps\" must be an integer, not 30.5.$nl"
run "NUL in outDir" '{"outDir":"'$tmp'/take\\u0000x","target":{"kind":"display"}}\n' 1 '' \
  "${prefix}\"outDir\" must be a path without NUL characters.$nl"
run "whole number with a fraction" '{"outDir":"'$tmp'/take","target":{"kind":"display"},"fps":30.0,"micId":"m"}\n' 1 \
  "$refused$nl" "$refusal$nl"
run "text for a number" '{"outDir":"/o","target":{"kind":"area","x":"1"}}\n' 1 '' \
  "${prefix}\"target.x\" must be a number, not a string.$nl"
run "id beyond 32 bits" '{"outDir":"/o","target":{"kind":"window","windowId":4294967296}}\n' 1 '' \
  "${prefix}\"target.windowId\" must be an integer from 0 to 4294967295, not 4294967296.$nl"
run "not an object" '[]\n' 1 '' "${prefix}the config must be a JSON object, not an array.$nl"
run "valid, with a microphone" "$valid\\npause\\n" 1 "$refused$nl" "$refusal$nl"
run "valid without a line feed" "$valid" 1 "$refused$nl" "$refusal$nl"
run "valid, with a camera" '{"outDir":"'$tmp'/take","target":{"kind":"display"},"cameraId":"c"}\n' 1 \
  "$refused$nl" "$refusal$nl"
run "valid, with system audio" '{"outDir":"'$tmp'/take","target":{"kind":"display"},"systemAudio":true}\n' 1 \
  "$refused$nl" "$refusal$nl"
if [ -e "$tmp/take" ]; then
  echo "FAIL refused takes left $tmp/take behind"
  failures=$((failures + 1))
fi

# Text that is not JSON: the parser's description follows the prefix on one line.
for input in 'not json\n' '\n{"outDir":"/o","target":{"kind":"display"}}\n' '{"outDir":"/o"\n'; do
  printf "$input" | timeout 20 "$helper" record >"$tmp/out" 2>"$tmp/err"
  rc=$?
  if [ "$rc" != 1 ] || [ -s "$tmp/out" ] || [ "$(wc -l <"$tmp/err")" != 1 ] ||
     ! grep -q "^${prefix}[a-z].*[^ ]\$" "$tmp/err"; then
    echo "FAIL not JSON $(printf %q "$input"): status $rc, stdout $(cat "$tmp/out"), stderr $(cat "$tmp/err")"
    failures=$((failures + 1))
  fi
done

# The first line is acted on while standard input stays open: the helper
# must not wait for the end of input to read its configuration.
mkfifo "$tmp/in"
"$helper" record <"$tmp/in" >"$tmp/out" 2>"$tmp/err" &
pid=$!
exec 3>"$tmp/in"
printf '%s\n' "$valid" >&3
if ! timeout 20 tail --pid="$pid" -f /dev/null; then
  echo "FAIL open input: the helper still runs with its config line read"
  kill "$pid"
  failures=$((failures + 1))
fi
wait "$pid"
rc=$?
exec 3>&-
if [ "$rc" != 1 ] || [ "$(cat "$tmp/err")" != "$refusal" ]; then
  echo "FAIL open input: status $rc, stderr $(cat "$tmp/err")"
  failures=$((failures + 1))
fi

[ "$failures" = 0 ] && echo "record_config: all passed"
exit "$failures"
