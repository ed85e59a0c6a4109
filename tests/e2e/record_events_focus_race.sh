#!/usr/bin/env bash
# Keys typed into an excluded window stay out of the input log when the
# focus has moved on before the log gets to them. The log's queue is held up
# on purpose: three always-on-top GTK palettes that never take the focus are
# stopped (SIGSTOP) and clicked, so the queue waits on each one's
# accessibility lookup. Meanwhile the excluded xterm running cat is clicked,
# and "pw" and ctrl+c go to it; ctrl+c ends it, its window closes and the window manager
# focuses a GTK form. A round counts once its xterm is gone and the form
# focused while the last palette's press is still unlogged: the queue then
# reaches the click and the keys only after the xterm went. No key line,
# nor any press but the palettes', may appear.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
helper=$1
source "$here/lib/common.sh"
source "$here/../../scripts/desktop.sh"
desktop_start

desktop_window --size 400x120 --pos 200,200 --title Form --entry ""
form=$DESKTOP_WINDOW_PID
form_id=$DESKTOP_WINDOW_ID
palettes=()
for i in 0 1 2; do
  desktop_window --size 80x30 --pos $((1000 + 120 * i)),700 --title "Palette$i" --button "P$i" --above --no-focus
  palettes+=("$DESKTOP_WINDOW_PID")
done

rounds=3
terms=()
term_ids=()
for ((r = 0; r < rounds; r++)); do
  xterm -title "Excluded$r" -geometry 30x5+$((700 + 40 * r))+$((200 + 40 * r)) -e cat </dev/null >/dev/null 2>&1 &
  terms+=("$!")
  desktop_track "$!"
  desktop_wait_for "the window Excluded$r" xdotool search --name "^Excluded$r\$"
  term_ids+=("$(xdotool search --name "^Excluded$r\$" | head -1)")
done
# A point near each xterm's top left corner: only the root is there once
# it has gone (the next one starts 40 pixels further right and down).
term_points=()
for id in "${term_ids[@]}"; do
  term_points+=("$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x + 10, y + 10}')")
done

events="$tmp/take/events.jsonl"

# One round: the form, then xterm $1, is focused; the palettes are stopped
# and clicked (each round a row of its own), the keys typed in one go. The
# round is noted in $tmp/raced when the xterm has gone and the form has the
# focus before the last palette's press is logged.
cat >"$tmp/round.sh" <<EOF
set -u
r=\$1 term=\$2 term_id=\$3 tx=\$4 ty=\$5
xdotool windowactivate --sync $form_id
xdotool windowactivate --sync \$term_id
until [ "\$(xdotool getwindowfocus)" = "\$term_id" ]; do sleep 0.02; done
kill -STOP ${palettes[*]}
y=\$((715 - 5 + r * 5))
xdotool mousemove 1040 \$y click 1 mousemove 1160 \$y click 1 mousemove 1280 \$y click 1 mousemove \$tx \$ty click 1 type --delay 1 pw
xdotool key ctrl+c
for i in \$(seq 300); do [ -d /proc/\$term ] && [ "\$(awk '{print \$3}' /proc/\$term/stat)" != Z ] || break; sleep 0.02; done
for i in \$(seq 300); do [ "\$(xdotool getwindowfocus 2>/dev/null)" = "$form_id" ] && break; sleep 0.02; done
if [ "\$(xdotool getwindowfocus)" = "$form_id" ] &&
  ! /usr/bin/python3 -c 'import json,sys; sys.exit(0 if any(json.loads(l).get("type") == "down" and json.loads(l).get("x") == 1280 and json.loads(l).get("y") == int(sys.argv[2]) for l in open(sys.argv[1])) else 1)' "$events" "\$y"; then
  echo "\$r" >>"$tmp/raced"
fi
kill -CONT ${palettes[*]}
EOF

steps=(started)
for ((r = 0; r < rounds; r++)); do
  steps+=("run:bash $tmp/round.sh $r ${terms[r]} ${term_ids[r]} ${term_points[r]}"
    "run:/usr/bin/python3 $here/lib/events_wait.py $events caught-up $r")
done
pids=$(IFS=,; echo "${terms[*]}")
take take "{\"outDir\":\"$tmp/take\",\"target\":{\"kind\":\"display\"},\"excludePids\":[$pids]}" "${steps[@]}" send:stop
[ "$status" = 0 ] || fail "record ended with $status: $(cat "$err")"

keys=$(/usr/bin/python3 -c 'import json,sys; print(" ".join(json.dumps(l) for l in map(json.loads, open(sys.argv[1])) if l["type"] == "key"))' "$events")
[ -z "$keys" ] || fail "keys of the excluded xterms are logged: $keys"
downs=$(grep -c '"type":"down"' "$events" || true)
[ "$downs" = $((3 * rounds)) ] || fail "$downs presses logged, expected the palettes' $((3 * rounds)) (not the xterms')"
if [ ! -s "$tmp/raced" ]; then
  echo "record_events_focus_race: no round had the focus move while the log was held up; nothing shown"
  [ "$failures" = 0 ] && exit 77
fi
[ "$failures" = 0 ] || { echo "events.jsonl:"; cat "$events"; }

for pid in "${palettes[@]}" "$form"; do desktop_close "$pid"; done
[ "$failures" = 0 ] && echo "record_events_focus_race: ok ($(wc -l <"$tmp/raced") of $rounds rounds raced)"
exit $((failures > 0))
