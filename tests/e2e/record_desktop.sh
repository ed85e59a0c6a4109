#!/usr/bin/env bash
# Takes on the headless desktop, the way the host runs them: display, area
# and window targets; control words, signals (the hang-up of the host's
# terminal among them) and the end of input; a window that closes; a stream
# lost and restarted, or lost for good; a host that stops reading. Every
# take that ends keeps a screen.mp4 of exactly as many frames as its
# duration says.
set -uo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
fixture=${VORN_MOVIE_FIXTURE:-$(dirname "$helper")/tests/movie_fixture}
source "$here/lib/common.sh"
source "$here/../../scripts/desktop.sh"
desktop_start

config() { printf '{"outDir":"%s","target":%s%s}' "$tmp/$1/take" "$2" "${3:-}"; }
types() { sed -E 's/^\{"type":"([a-z_]+)".*/\1/' "$out" | paste -sd' '; }
# The frames of screen.mp4 must be the stopped line's duration at the take's rate.
frames_match() {
  local name=$1 fps=$2 ms packets
  ms=$(sed -nE 's/.*"type":"stopped","durationMs":([0-9]+).*/\1/p' "$out")
  packets=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 \
    "$tmp/$name/take/screen.mp4")
  [ -n "$ms" ] && [ "$packets" = $(((ms * fps + 500) / 1000)) ] || fail "$name: $packets frames for ${ms} ms at $fps fps"
}

# A finished screen.mp4 is an ordinary file, its index first, not the
# fragments it was while the take ran.
finished() {
  "$fixture" inspect "$tmp/$1/take/screen.mp4" | /usr/bin/python3 -c \
    'import json, sys; j = json.load(sys.stdin); sys.exit(0 if j["faststart"] and not j["fragmented"] else 1)' ||
    fail "$1: screen.mp4 is not an ordinary file with its index first"
}

desktop_window --colors red,green,blue --interval-ms 100 --bar --title Moving --pos 200,150 --size 400x300
window=$DESKTOP_WINDOW_ID
window_pid=$DESKTOP_WINDOW_PID

# A display take steered by the host.
take display "$(config display '{"kind":"display"}')" started send:pause send:pause sleep:0.5 send:PAUSE \
  send:resume send:resume sleep:1 send:stop
[ "$status" = 0 ] || fail "display: status $status"
[ "$(types)" = "started paused resumed stopped" ] || fail "display: lines $(types)"
grep -qx '{"type":"started","encoded":{"w":1920,"h":1080},"region":{"x":0,"y":0,"w":1920,"h":1080,"scale":1},"viewport":{"w":1920,"h":1080}}' "$out" ||
  fail "display: $(head -1 "$out")"
grep -q '"files":{"screen":"screen.mp4","events":"events.jsonl"},"reason":"stop"}$' "$out" || fail "display: $(tail -1 "$out")"
grep -qx 'Unknown control "PAUSE": use pause, resume, stop or cancel.' "$err" || fail "display: stderr $(cat "$err")"
[ -f "$tmp/display/take/events.jsonl" ] || fail "display: no events.jsonl"
frames_match display 30

# An area at 10 frames per second, ended by closing standard input.
take area "$(config area '{"kind":"area","x":100.4,"y":50,"w":640,"h":480}' ',"fps":10')" started sleep:1 close
[ "$status" = 0 ] || fail "area: status $status"
grep -q '"region":{"x":100,"y":50,"w":641,"h":480,"scale":1}' "$out" || fail "area: $(head -1 "$out")"
grep -q '"reason":"eof"}$' "$out" || fail "area: $(tail -1 "$out")"
frames_match area 10

# SIGTERM, SIGINT and SIGHUP stop a take and finish its files; they do not
# kill the helper.
for sig in TERM INT HUP; do
  take "signal$sig" "$(config "signal$sig" '{"kind":"display"}')" started sleep:0.3 "signal:$sig"
  [ "$status" = 0 ] && grep -q '"reason":"stop"}$' "$out" || fail "SIG$sig: status $status, $(tail -1 "$out")"
  frames_match "signal$sig" 30
  finished "signal$sig"
done

# A host that stops reading standard output: the take runs to its end and
# finishes its files, but the helper does not end as a success.
take deaf "$(config deaf '{"kind":"display"}')" started deaf send:stop
[ "$status" = 1 ] || fail "deaf: status $status"
grep -qxF "Could not write to standard output: Broken pipe" "$err" || fail "deaf: stderr $(cat "$err")"
finished deaf

# A cancelled take prints one line and leaves no take files.
take cancel "$(config cancel '{"kind":"display"}')" started sleep:0.3 send:cancel send:stop
[ "$status" = 0 ] && [ "$(types)" = "started cancelled" ] || fail "cancel: status $status, lines $(types)"
[ -z "$(ls -A "$tmp/cancel/take")" ] || fail "cancel: left $(ls "$tmp/cancel/take")"

# A lost stream is restarted after two forced failures, and the take goes on.
VORN_TEST_DROP_STREAM_AT=0.5 VORN_TEST_RESTART_FAILS=2 \
  take restarted "$(config restarted '{"kind":"display"}')" started sleep:3 send:stop
[ "$status" = 0 ] && grep -q '"reason":"stop"}$' "$out" || fail "restarted: status $status, $(tail -1 "$out")"
for line in "Test: injected stream error." "Screen capture restart 1 failed: test: restart 1 made to fail" \
  "Screen capture restart 2 failed: test: restart 2 made to fail" "Screen capture restarted (try 3)."; do
  grep -qxF "$line" "$err" || fail "restarted: no \"$line\" in $(cat "$err")"
done
frames_match restarted 30

# With every attempt failing, the take ends by itself and keeps what it has.
VORN_TEST_DROP_STREAM_AT=0.5 VORN_TEST_RESTART_FAILS=3 \
  take lost "$(config lost '{"kind":"display"}')" started
[ "$status" = 0 ] && grep -q '"reason":"capture_lost"}$' "$out" || fail "lost: status $status, $(tail -1 "$out")"
grep -qxF "Screen capture could not be restarted; the take is kept up to here." "$err" || fail "lost: $(cat "$err")"
frames_match lost 30

# A window take ends as "window_closed" when its window goes.
take window "$(config window "{\"kind\":\"window\",\"windowId\":$window}")" started sleep:1.5 "kill:$window_pid"
[ "$status" = 0 ] && grep -q '"reason":"window_closed"}$' "$out" || fail "window: status $status, $(tail -1 "$out")"
grep -q '"region":{"x":[0-9]*,"y":[0-9]*,"w":40[0-9],"h":3[0-9][0-9],"scale":1}' "$out" || fail "window: $(head -1 "$out")"
frames_match window 30

# A window that is not there fails the start: one error line, no files.
take nowindow "$(config nowindow "{\"kind\":\"window\",\"windowId\":$window}")"
[ "$status" = 1 ] || fail "no window: status $status"
grep -qxF "{\"type\":\"error\",\"message\":\"No window with id $window (it may have closed).\"}" "$out" ||
  fail "no window: $(cat "$out")"
[ ! -e "$tmp/nowindow/take" ] || fail "no window: the take directory stayed"

[ "$failures" = 0 ] && echo "record_desktop: all passed"
exit "$failures"
