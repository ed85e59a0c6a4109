#!/usr/bin/env bash
# The input log of a take against windows that offer no accessibility
# (xterm, a Tk window, xmessage) and windows stacked over a GTK form with a
# "Save" button. The window server says whose window a click or a key goes
# to: an excluded xterm clicked and typed into, and an excluded Tk window
# over the form, leave no line; a click on an xterm over the button names no
# target, one on an always-on-top palette that never takes the focus names
# the palette's button, and keys typed into an xterm that is not excluded
# are logged; xmessage, which does not say its process (_NET_WM_PID), gets
# its focus line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
helper=$1
source "$here/lib/common.sh"
source "$here/../../scripts/desktop.sh"
desktop_start

# The form's client area at 200,200: a 400x200 picture, then the text field,
# the password field and the button, each about 34 pixels high; the button's
# row is at y 485, its free part at x 560.
desktop_window --size 400x200 --pos 200,200 --title Form --entry "" --placeholder Search --password --button Save
form=$DESKTOP_WINDOW_PID

# The X id of the one window titled $1, once it is there.
window_named() {
  desktop_wait_for "the window $1" xdotool search --name "^$1\$" || return 1
  xdotool search --name "^$1\$" | head -1
}
# "x y w h" of a window's client area in root coordinates.
client_rect() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}

# Its program outlives ctrl+c, as a shell does, so that the window stays.
xterm -title ExcludedTerm -geometry 30x5+900+200 -e sh -c 'trap "" INT; exec cat' </dev/null >/dev/null 2>&1 &
excluded_term=$!
desktop_track "$excluded_term"
xterm -title CoverTerm -geometry 12x4+320+440 -e cat </dev/null >/dev/null 2>&1 &
cover_term=$!
desktop_track "$cover_term"
printf 'wm title . TkCover\nwm geometry . 80x60+220+440\nlabel .l -text Tk\npack .l\n' >"$tmp/cover.tcl"
wish "$tmp/cover.tcl" </dev/null >/dev/null 2>&1 &
tk=$!
desktop_track "$tk"
xmessage -title Note -geometry +900+600 note </dev/null >/dev/null 2>&1 &
note=$!
desktop_track "$note"
desktop_window --size 80x1 --pos 420,470 --title Palette --button Palette --above --no-focus
palette=$DESKTOP_WINDOW_ID

excluded_id=$(window_named ExcludedTerm)
cover_id=$(window_named CoverTerm)
tk_id=$(window_named TkCover)
note_id=$(window_named Note)
read -r ex ey ew eh <<<"$(client_rect "$excluded_id")"
read -r cx cy cw ch <<<"$(client_rect "$cover_id")"
read -r tx ty tw th <<<"$(client_rect "$tk_id")"
read -r px py pw ph <<<"$(client_rect "$palette")"
excluded_at="$((ex + ew / 2)) $((ey + eh / 2))"
cover_at="$((cx + cw / 2)) 485"
tk_at="$((tx + tw / 2)) 485"
palette_at="$((px + pw / 2)) $((py + ph - 17))"  # the middle of its button

# Waits inside the take (lib/events_wait.py): until the log has written all
# that was queued before, until a window is active, until a line is there.
events="$tmp/take/events.jsonl"
wait_for() { echo "run:/usr/bin/python3 $here/lib/events_wait.py $events $*"; }
input() { echo "run:/usr/bin/python3 $here/lib/input_driver.py $tmp/moments $*"; }

take take "{\"outDir\":\"$tmp/take\",\"target\":{\"kind\":\"display\"},\"excludePids\":[$excluded_term,$tk]}" \
  started "run:xdotool windowactivate --sync $note_id" "$(wait_for line "'\"title\":\"Note\"'")" \
  "$(input "'excluded=mousemove $excluded_at ; click 1'")" "$(wait_for active "$excluded_id")" \
  "$(input "'secret=type mypassword' 'keys=key Return ctrl+c'")" "$(wait_for caught-up 0)" \
  "$(input "'cover=mousemove $cover_at ; click 1'")" "$(wait_for active "$cover_id")" \
  "$(input "'typed=type ok'")" "$(wait_for caught-up 1)" \
  "$(input "'tk=mousemove $tk_at ; click 1'")" "$(wait_for caught-up 2)" \
  "$(input "'palette=mousemove $palette_at ; click 1'")" "$(wait_for caught-up 3)" \
  "$(input "'save=mousemove 560 485 ; click 1'")" "$(wait_for caught-up 4)" send:stop
[ "$status" = 0 ] || fail "record ended with $status: $(cat "$err")"

result=$(/usr/bin/python3 - "$events" "$excluded_at" "$cover_at" "$tk_at" "$palette_at" <<'EOF'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
excluded, cover, tk, palette = (tuple(float(v) for v in a.split()) for a in sys.argv[2:6])
save = (560, 485)
problems = []
downs = {(l["x"], l["y"]): l for l in lines if l["type"] == "down"}
ups = {(l["x"], l["y"]) for l in lines if l["type"] == "up"}
for name, at in (("excluded xterm", excluded), ("excluded Tk window", tk)):
    if at in downs or at in ups:
        problems.append("the click on the %s is logged: %s" % (name, downs.get(at)))
for name, at, label in (("xterm over Save", cover, None), ("palette", palette, "Palette"), ("uncovered Save", save, "Save")):
    if at not in downs or at not in ups:
        problems.append("the click on the %s is not logged" % name)
    elif downs[at].get("target", {}).get("label") != label:
        problems.append("the click on the %s names %s" % (name, downs[at].get("target")))
if len(downs) != 3 or len(ups) != 3:
    problems.append("%d presses and %d releases, expected 3 of each" % (len(downs), len(ups)))
frame = downs.get(save, {}).get("target", {}).get("frame")
for name, (x, y) in (("xterm", cover), ("Tk window", tk), ("palette", palette)):
    if frame and not (frame["x"] <= x < frame["x"] + frame["w"] and frame["y"] <= y < frame["y"] + frame["h"]):
        problems.append("the %s's point %s is not over Save %s: the windows are misplaced" % (name, (x, y), frame))
keys = [l["key"] for l in lines if l["type"] == "key"]
if keys != ["o", "k"]:
    problems.append("keys %s, expected only those typed into the xterm that is not excluded" % keys)
titles = [l["title"] for l in lines if l["type"] == "focus"]
if "Note" not in titles:
    problems.append("no focus line for xmessage: %s" % titles)
for excluded in ("ExcludedTerm", "TkCover"):
    if excluded in titles:
        problems.append("a focus line for the excluded %s" % excluded)
print("\n".join(problems))
EOF
)
if [ -n "$result" ]; then
  echo "$result" | sed 's/^/FAIL /'
  failures=$((failures + 1))
  echo "events.jsonl:"; cat "$events"
fi

for pid in "$note" "$tk" "$cover_term" "$excluded_term" "$form"; do desktop_close "$pid"; done
[ "$failures" = 0 ] && echo "record_events_windows: ok"
exit $((failures > 0))
