#!/usr/bin/env bash
# A take of a screen that keeps moving keeps moving too: it holds no still
# stretch that ffmpeg's own recording of the same screen, made at the same
# time, does not hold as well, and it has exactly as many frames as its
# duration says. The helper runs with 8 ms of timer slack, so that its timers
# wake late, as on a loaded or power-saving machine. Two full-screen scenes:
# a test card played by ffplay, and a terminal scrolling lines that all
# differ. One take shows a late-timer fault only now and then, hence several
# takes of each.
#
# Then the test card once more on a busy machine (two real-time x264 encodes
# of a 1080p60 card and two busy loops per core), beside a lossless grab of
# the screen: the take shows about as many new pictures as the grab and holds
# none much longer than the grab does (lib/holds.py).
set -uo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
source "$here/../../scripts/desktop.sh"
source "$here/lib/busy_load.sh"
desktop_start || exit 1

takes=3
seconds=5
fps=30
slack_ns=8000000
size=1920x1080

# The helper behind a timer-slack wrapper, started as record_take.py starts it.
printf '#!/bin/sh\nexec /usr/bin/python3 "%s" %d "%s" "$@"\n' "$here/lib/timer_slack.py" "$slack_ns" "$helper" \
  >"$tmp/slack-helper"
chmod +x "$tmp/slack-helper"

# wait_gone PID SECONDS: waits until PID has ended, at most SECONDS; then kills it.
wait_gone() {
  local pid=$1 i
  for ((i = 0; i < $2 * 20; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# screen_moves: the last two of three grabs 0.2 s apart differ.
screen_moves() {
  local sums
  sums=$(ffmpeg -hide_banner -loglevel error -nostdin -f x11grab -draw_mouse 0 -framerate 5 -video_size "$size" \
    -i "$DISPLAY" -frames:v 3 -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}' | tail -2 | sort -u | wc -l)
  [ "$sums" = 2 ]
}

# scene NAME COMMAND...: starts a full-screen program whose window is named
# NAME and waits until it is shown and the screen moves.
scene() {
  local name=$1
  shift
  "$@" </dev/null >"$tmp/$name.log" 2>&1 &
  scene_pid=$!
  desktop_track "$scene_pid"
  desktop_wait_for "the $name window" xdotool search --onlyvisible --name "^$name\$" &&
    desktop_wait_for "the $name scene to move" screen_moves || { fail "$name: no moving scene: $(tail -3 "$tmp/$name.log")"; return 1; }
}

# reference_start NAME [ENCODING...]: starts ffmpeg's recording of the
# screen, small and quick so that it keeps up whatever the load (or encoded
# as given), and waits for its first picture; its time line starts there, at
# the wall-clock time it prints.
reference_start() {
  ref="$tmp/$1-ref.mp4"
  local encoding=(-vf scale=480:-2 -c:v libx264 -preset ultrafast)
  [ $# -gt 1 ] && encoding=("${@:2}")
  ffmpeg -hide_banner -nostdin -nostats -f x11grab -draw_mouse 0 -framerate "$fps" -video_size "$size" -i "$DISPLAY" \
    -t 120 "${encoding[@]}" -y "$ref" 2>"$ref.log" &
  ref_pid=$!
  if ! desktop_wait_for "the reference's first picture" grep -q 'start: [0-9]' "$ref.log"; then
    fail "$1: the reference did not start: $(tail -3 "$ref.log")"
    reference_stop
    return 1
  fi
  ref_start=$(sed -nE 's/.*start: ([0-9.]+),.*/\1/p' "$ref.log" | head -1)
}

reference_stop() {
  kill -INT "$ref_pid" 2>/dev/null  # ffmpeg ends its file properly on SIGINT
  wait_gone "$ref_pid" 10
}

# moving_take NAME: one take while the reference records.
moving_take() {
  local name=$1 dir="$tmp/$1" status
  mkdir -p "$dir"
  status=$(/usr/bin/python3 "$here/lib/record_take.py" "$tmp/slack-helper" "$dir" \
    "$(printf '{"outDir":"%s","target":{"kind":"display"},"fps":%d}' "$dir/take" "$fps")" \
    started "sleep:$seconds" send:stop)
  [ "$status" = 0 ] && [ -s "$dir/take/screen.mp4" ] || fail "$name: status $status: $(cat "$dir/err")"
}

# moving_check NAME: the take's still stretches against the reference's, and its frames.
moving_check() {
  local name=$1 dir="$tmp/$1"
  [ -s "$dir/take/screen.mp4" ] || return
  echo "$name:"
  /usr/bin/python3 "$here/lib/still_stretches.py" "$dir/take/screen.mp4" "$(cat "$dir/started_at")" "$ref" "$ref_start" ||
    fail "$name: the take stood still while the screen moved"
  frames_match "$name"
}

# frames_match NAME: screen.mp4 has the stopped line's duration in frames.
frames_match() {
  local dir="$tmp/$1" ms frames
  ms=$(sed -nE 's/.*"type":"stopped","durationMs":([0-9]+).*/\1/p' "$dir/out")
  frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 \
    "$dir/take/screen.mp4")
  [ -n "$ms" ] && [ "$frames" = $(((ms * fps + 500) / 1000)) ] || fail "$1: $frames frames for ${ms} ms at $fps fps"
}

# busy_take LOOPS: one take of the card while the machine is busy, beside a
# lossless grab (scaled down, so that it keeps up); its verdict as holds.py's
# status (2: the scene itself stood still).
busy_take() {
  local dir="$tmp/busy$1" verdict=1
  mkdir -p "$dir"
  load_start "$1"
  if desktop_wait_for "the card to move under load" screen_moves &&
    reference_start "busy$1" -vf scale=480:-2:flags=neighbor -c:v libx264rgb -preset ultrafast -qp 0; then
    status=$(/usr/bin/python3 "$here/lib/record_take.py" "$helper" "$dir" \
      "$(printf '{"outDir":"%s","target":{"kind":"display"},"fps":%d}' "$dir/take" "$fps")" \
      started "sleep:$busy_seconds" send:stop)
    reference_stop
  else
    status=none
  fi
  load_stop
  if [ "$status" = 0 ] && [ -s "$dir/take/screen.mp4" ]; then
    echo "busy, $1 loops per core:"
    /usr/bin/python3 "$here/lib/holds.py" --check "helper=$dir/take/screen.mp4@$(cat "$dir/started_at")" \
      "reference=$ref@$ref_start"
    verdict=$?
  else
    echo "busy: status $status: $(cat "$dir/err" 2>/dev/null)"
  fi
  return "$verdict"
}

# busy_round: the card on a busy machine, with 2, 1 and no busy loops per
# core until a take passes. A shared machine that is busy already can starve
# the card, or either grab, by itself: a round whose grab holds too long is
# not judged, and a take judged to hold too long is tried again with less
# load. Only a take that fails where none passes fails the test.
busy_round() {
  local loops verdict judged=""
  scene card "${card[@]}" || return
  for loops in 2 1 0; do
    busy_take "$loops"
    verdict=$?
    [ "$verdict" = 0 ] && break
    [ "$verdict" = 2 ] || judged=1
  done
  desktop_close "$scene_pid"
  [ "$verdict" = 0 ] && return
  if [ -n "$judged" ]; then
    fail "busy: the take held its pictures on a busy machine"
  else
    echo "busy: not judged, the machine was too busy for the card itself"
  fi
}
busy_seconds=10

# The scenes: a name, then the program that shows it full screen.
scenes=(
  "card|env SDL_AUDIODRIVER=dummy ffplay -hide_banner -loglevel error -nostats -an -fs -window_title card -f lavfi -i testsrc2=size=${size}:rate=$fps"
  "text|xterm -fullscreen -T text -fa Monospace -fs 10 -bg black -fg gray85 -e /usr/bin/python3 $here/lib/text_lines.py scroll"
)
for entry in "${scenes[@]}"; do
  name=${entry%%|*}
  read -ra command <<<"${entry#*|}"
  scene "$name" "${command[@]}" && reference_start "$name" || continue
  for ((i = 1; i <= takes; i++)); do moving_take "$name$i"; done
  reference_stop
  desktop_close "$scene_pid"
  for ((i = 1; i <= takes; i++)); do moving_check "$name$i"; done
done

read -ra card <<<"${scenes[0]#*|}"
busy_round

[ "$failures" = 0 ] && echo "record_moving: all passed"
exit $((failures > 0))
