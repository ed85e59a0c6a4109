#!/usr/bin/env bash
# The input log of a take against the headless desktop: XTest input (moves,
# clicks, a double click, keys with and without modifiers, the wheel) on a
# GTK window with a "Save" button, a text field with a placeholder and a
# password field, then events.jsonl checked line by line: types, order,
# take times against the moments the input was sent, targets. An
# application that stops answering accessibility calls (SIGSTOP) costs only
# its own target: the lines after it still come with their own times, and
# once it answers again, it is asked again (keys typed into its password
# field stay hidden). Keys are named in the layout in use, also after it
# changes during the take: a dead key composes with the next key, AltGr
# counts as Alt. The keypad without NumLock names the keys it acts as; a
# middle-button drag is not logged; a multi-line text view is a text area.
# An accessibility bus that hangs before the first lookup holds up neither
# the lines nor the end of the take; one that hangs before the take lets it
# start once the check's bound has run out, while one that is not there
# makes it fail.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
helper=$1
source "$here/lib/common.sh"
source "$here/../../scripts/desktop.sh"
desktop_start

# The client area at 200,200: a 400x200 picture, then the text field, the
# password field and the button, each about 34 pixels high, and a text view
# 60 pixels high.
desktop_window --size 400x200 --pos 200,200 --title Form --entry "" --placeholder Search --password --button Save \
  --textview
form=$DESKTOP_WINDOW_PID
desktop_window --size 200x200 --pos 750,200 --title Frozen --wm-class frozen,Frozen --button Frozen
frozen=$DESKTOP_WINDOW_PID
xdotool windowactivate --sync "$(xdotool search --name '^Form$' | head -1)" >/dev/null 2>&1 || true

# The session's accessibility switch: off before the take, on during it,
# off again after it.
switch() {
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Get org.a11y.Status IsEnabled
}
[ "$(switch)" = "(<false>,)" ] || fail "the accessibility switch is on before the take: $(switch)"

mkdir -p "$tmp/take"
# Moves closer than 33 ms are thinned to one, so the relative move waits
# for the gate after the absolute one.
moments="$tmp/moments"
status=$(/usr/bin/python3 "$here/lib/record_take.py" "$helper" "$tmp" \
  "{\"outDir\":\"$tmp/take\",\"target\":{\"kind\":\"display\"}}" started sleep:0.5 \
  "run:/usr/bin/python3 $here/lib/input_driver.py $moments \
    'absolute=mousemove 250 250 ; sleep 0.05' 'relative=mousemove_relative 40 0' \
    'save=mousemove 400 485 ; click 1' 'double=mousemove 300 300 ; click --repeat 2 --delay 60 1' \
    'entry=mousemove 300 417 ; click 1 ; key h i shift+a ctrl+a Return' \
    'password=mousemove 300 451 ; click 1 ; type pw' 'wheel=mousemove 300 300 ; click 5'" \
  "run:kill -STOP $frozen" \
  "run:/usr/bin/python3 $here/lib/input_driver.py $moments 'stopped=mousemove 850 300 ; click 1' \
    'after=mousemove 400 485 ; click 1'" \
  "run:setxkbmap de" "run:/usr/bin/python3 $here/lib/input_driver.py $moments 'layout=key y' \
    'dead=mousemove 300 530 ; click 1 ; key dead_circumflex e dead_circumflex q' 'altgr=key ISO_Level3_Shift+q'" \
  "run:setxkbmap us" \
  "run:/usr/bin/python3 $here/lib/input_driver.py $moments 'keypad=key KP_Home KP_Left KP_Delete' \
    'middle=mousemove 450 250 ; sleep 0.05 ; mousedown 2 ; mousemove 470 270 ; mouseup 2 ; sleep 0.05 ; mousemove 490 290'" \
  "run:until grep -q '\"key\":\"delete\"' $tmp/take/events.jsonl; do sleep 0.05; done" \
  "run:kill -STOP $form" "run:/usr/bin/python3 $here/lib/input_driver.py $moments 'slow=mousemove 300 451 ; click 1'" \
  sleep:0.6 "run:kill -CONT $form" sleep:1 "run:/usr/bin/python3 $here/lib/input_driver.py $moments 'hunter=type hunter2'" \
  "run:gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Get org.a11y.Status IsEnabled >$tmp/switch.during" \
  sleep:1 send:stop)
kill -CONT "$frozen" "$form" || true
[ "$status" = 0 ] || fail "record ended with $status: $(cat "$tmp/err")"
grep -q '"type":"stopped"' "$tmp/out" || fail "no stopped line: $(cat "$tmp/out")"
[ "$(cat "$tmp/switch.during")" = "(<true>,)" ] || fail "the accessibility switch is off during the take"
[ "$(switch)" = "(<false>,)" ] || fail "the accessibility switch stays on after the take"
started_at=$(cat "$tmp/started_at")
result=$(/usr/bin/python3 "$here/lib/events_check.py" "$tmp/take/events.jsonl" "$started_at" "$moments")
if [ -n "$result" ]; then
  echo "$result"
  failures=$((failures + 1))
  echo "events.jsonl:"; cat "$tmp/take/events.jsonl"
fi

# The accessibility bus's daemon stopped before the take's first lookup, and
# its launcher (which holds the session's switch) with it: the lines come
# without targets, "stopped" comes (the bound only tells a hang), and the
# file holds every line.
launcher=$(pgrep -P $$ -f at-spi-bus-launcher)
a11ybus=$(pgrep -P "$launcher" -x dbus-daemon)
[ -n "$a11ybus" ] || fail "no accessibility bus daemon under the launcher ${launcher:-(none)}"
take hungbus "{\"outDir\":\"$tmp/hungbus/take\",\"target\":{\"kind\":\"display\"}}" started \
  "run:kill -STOP $a11ybus $launcher" "run:xdotool mousemove 400 300 click 1 key a b" sleep:0.5 send:stop \
  await:stopped:10 || true
kill -CONT "$a11ybus" "$launcher" || true
[ "$status" = 0 ] || fail "record with a hung accessibility bus ended with status ${status:-3} (see above)"
/usr/bin/python3 - "$tmp/hungbus/take/events.jsonl" <<'PY' || fail "record with a hung accessibility bus: events.jsonl incomplete"
import json, sys
lines = [json.loads(raw) for raw in open(sys.argv[1])]
seen = [(l["type"], l.get("key")) for l in lines if l["type"] in ("down", "up", "key")]
sys.exit(0 if seen == [("down", None), ("up", None), ("key", "a"), ("key", "b")] else "seen: %s" % seen)
PY

# Without the accessibility bus the take does not start, and leaves nothing.
accessibility="Accessibility permission is missing (vorn needs it to see what you click and type). Grant it in System Settings > Privacy & Security > Accessibility (turn on vorn)."
rc=0
echo "{\"outDir\":\"$tmp/nobus/take\",\"target\":{\"kind\":\"display\"}}" |
  DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-such-bus timeout 60 "$helper" record >"$tmp/nobus.out" 2>"$tmp/nobus.err" || rc=$?
[ "$rc" = 1 ] && [ "$(cat "$tmp/nobus.err")" = "$accessibility" ] ||
  fail "record without the accessibility bus: status $rc, said: $(cat "$tmp/nobus.err")"
grep -qF "\"type\":\"error\"" "$tmp/nobus.out" || fail "record without the accessibility bus: no error line"
[ ! -e "$tmp/nobus" ] || fail "record without the accessibility bus left $(ls -R "$tmp/nobus")"

# An accessibility bus that hangs before the take, as a loaded machine's may
# for a while: its silence past the check's bound refuses nothing, so the take
# starts and ends as with the bus stopped during it.
kill -STOP "$a11ybus"
take stoppedbus "{\"outDir\":\"$tmp/stoppedbus/take\",\"target\":{\"kind\":\"display\"}}" started send:stop \
  await:stopped:10 || true
kill -CONT "$a11ybus"
[ "$status" = 0 ] && grep -q '"type":"stopped"' "$out" ||
  fail "record with an accessibility bus hung before the take: status ${status:-3}, said: $(cat "$err")"

# An X server that cannot record input (no RECORD extension): the same.
Xvfb -displayfd 3 -nolisten tcp -noreset -extension RECORD -screen 0 640x480x24 3>"$tmp/displayfd" \
  </dev/null >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
desktop_track "$xvfb"
desktop_wait_for "the server without RECORD" test -s "$tmp/displayfd"
rc=0
echo "{\"outDir\":\"$tmp/norecord/take\",\"target\":{\"kind\":\"display\"}}" |
  DISPLAY=:$(head -n1 "$tmp/displayfd") timeout 60 "$helper" record >"$tmp/norecord.out" 2>"$tmp/norecord.err" || rc=$?
[ "$rc" = 1 ] && [ "$(cat "$tmp/norecord.err")" = "$accessibility" ] ||
  fail "record without RECORD: status $rc, said: $(cat "$tmp/norecord.err")"
[ ! -e "$tmp/norecord" ] || fail "record without RECORD left $(ls -R "$tmp/norecord")"
desktop_close "$xvfb"

desktop_close "$form"
desktop_close "$frozen"
[ "$failures" = 0 ] && echo "record_events: ok"
exit $((failures > 0))
