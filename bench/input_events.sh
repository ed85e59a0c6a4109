#!/usr/bin/env bash
# The input log under load: 1000 XTest input events a second for 10 seconds
# during a take (moves, and a key press and a wheel notch in every ten), on
# the headless desktop with a GTK text field focused, against the same take
# with no input. Prints lines written against events sent, the helper's
# extra CPU, its memory before and after, and the delay from a key press to
# its line (median, p99).
# usage: bench/input_events.sh [rate [seconds]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
helper=${HELPER:-$root/build/vorn-recorder-helper}
rate=${1:-1000}
seconds=${2:-10}
source "$root/scripts/desktop.sh"
desktop_start
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
desktop_window --size 400x200 --pos 200,200 --title Form --entry "" --placeholder Search >/dev/null
xdotool mousemove 300 417 click 1
echo "== no input"
/usr/bin/python3 "$here/input_events.py" "$helper" "$tmp/quiet" "$rate" "$seconds" --quiet
echo "== $rate events/s"
/usr/bin/python3 "$here/input_events.py" "$helper" "$tmp/busy" "$rate" "$seconds"
# Another application that stops answering accessibility calls.
desktop_window --size 200x200 --pos 800,200 --title Frozen --wm-class frozen,Frozen --button Frozen
frozen=$DESKTOP_WINDOW_PID
kill -STOP "$frozen"
xdotool mousemove 300 417 click 1
echo "== $rate events/s, another application stopped"
/usr/bin/python3 "$here/input_events.py" "$helper" "$tmp/frozen" "$rate" "$seconds"
kill -CONT "$frozen"
desktop_stop
