#!/usr/bin/env bash
# `pty`: a command in a pseudo-terminal; its output, exit status, usage errors,
# resize lines on descriptor 3, signal forwarding and bulk output.
#   tests/e2e/pty.sh <helper>
set -uo pipefail
helper=$1
lib=$(dirname "$0")/lib
fails=0
fail() { echo "FAIL - $*"; fails=$((fails + 1)); }
ok() { echo "ok - $*"; }
# Every run is bounded; a hung helper shows as status 124.
run() { timeout -k 5 20 "$helper" pty "$@"; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Echo through the terminal: its line ending is CR LF. No descriptor 3.
run 80 24 -- /bin/echo hi </dev/null 3<&- >"$tmp/out"
status=$?
if [ $status -eq 0 ] && cmp -s "$tmp/out" <(printf 'hi\r\n'); then ok "echo hi prints hi CR LF"
else fail "echo hi: status $status, output $(od -c "$tmp/out" | head -2)"; fi

# The first size holds from the start, with or without a resize descriptor.
for fd3 in '3<&-' '3</dev/null'; do
  out=$(eval run 100 30 -- stty size '</dev/null' "$fd3")
  if [ "$out" = $'30 100\r' ]; then ok "stty size with $fd3"; else fail "stty size with $fd3: '$out'"; fi
done

# The command's exit status is ours: own status, 128 + signal, 127 when it
# cannot be run.
while IFS='|' read -r want what; do
  eval "run 80 24 -- $what" </dev/null >/dev/null 2>&1
  status=$?
  if [ $status -eq "$want" ]; then ok "exit $want for $what"; else fail "exit $status for $what (want $want)"; fi
done <<'CASES'
3|sh -c 'exit 3'
0|true
137|sh -c 'kill -KILL $$'
143|sh -c 'kill -TERM $$'
127|/nonexistent/command
127|no-such-command-vorn
CASES

# Bad arguments: the usage text on standard error, nothing on standard
# output, status 2.
printf 'usage: vorn-recorder-helper pty <cols> <rows> -- <command> [args...]\n' >"$tmp/usage"
while IFS= read -r what; do
  eval "run $what" </dev/null >"$tmp/out" 2>"$tmp/err"
  status=$?
  if [ $status -eq 2 ] && cmp -s "$tmp/err" "$tmp/usage" && [ ! -s "$tmp/out" ]; then ok "usage for '$what'"
  else fail "'$what': status $status, stderr '$(cat "$tmp/err")', stdout '$(cat "$tmp/out")'"; fi
done <<'CASES'
0 24 -- true
80 1001 -- true
80 -24 -- true
80 24 true
80 24 x true
80 24 --
80 24
CASES

# No descriptors left for the terminal (the loader needs only one at a time).
(ulimit -n 4 && exec "$helper" pty 80 24 -- true) </dev/null 3<&- >"$tmp/out" 2>"$tmp/err"
status=$?
if [ $status -eq 1 ] && cmp -s "$tmp/err" <(printf 'forkpty failed: Too many open files\n') && [ ! -s "$tmp/out" ]; then
  ok "forkpty failure"
else fail "forkpty failure: status $status, stderr '$(cat "$tmp/err")'"; fi

/usr/bin/python3 "$lib/pty_check.py" "$helper" || fails=$((fails + 1))

[ $fails -eq 0 ] || { echo "$fails failed"; exit 1; }
