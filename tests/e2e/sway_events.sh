#!/usr/bin/env bash
# The input log of a take on a wlroots desktop (headless sway), with the
# focus moved by sway's own commands, keys typed through the virtual-keyboard
# protocol (wtype) and the pointer pressed through sway's seat: focus lines
# follow sway's focus between a GTK 3 window on Wayland, one on Xwayland and
# a terminal that has no accessibility interface (foot), at their take
# times, each named by its application and owned by its process (an
# excluded process's window writes none); keys typed into the GTK windows
# write key lines (their toolkit passes them to the accessibility bus), none
# for the terminal's nor for an excluded process's; the pointer's presses,
# scrolls and moves write no line; and standard error says once which kinds
# of lines the session cannot give.
set -uo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
source "$here/../../scripts/desktop-sway.sh"
notice="Clicks, scrolls and pointer moves are not recorded in this Wayland session, and keys only in applications that pass them to the accessibility bus: it shows no application what is clicked, typed or scrolled in other applications, nor where the pointer is."

desktop_sway_start || { echo "FAIL the desktop did not start"; exit 1; }
desktop_wayland_client --title "Sway native" --bg '#ffee00' --bar '#0022ff' || { echo "FAIL no client"; exit 1; }
native_pid=$DESKTOP_CLIENT_PID
desktop_wayland_client --x11 --title "Sway xwayland" --bg '#ff00ff' --bar '#00ff00' || { echo "FAIL no X client"; exit 1; }
foot -T "Sway foot" sh -c 'cat >/dev/null' </dev/null >"$DESKTOP_DIR/foot.log" 2>&1 &
foot_pid=$!
desktop_track "$foot_pid"
foot_shown() { desktop_sway_msg -t get_tree | grep -q '"name": "Sway foot"'; }
desktop_wait_for "the terminal" foot_shown || { echo "FAIL no terminal"; exit 1; }

# The middle of the X window, where the pointer presses.
xwayland_at=$(desktop_sway_msg -t get_tree | /usr/bin/python3 -c '
import json, sys
def views(n):
    yield n
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        yield from views(c)
r = next(v["rect"] for v in views(json.load(sys.stdin)) if v.get("name") == "Sway xwayland")
print("%d,%d" % (r["x"] + r["width"] // 2, r["y"] + r["height"] // 2))')

# The scene, each step's moments written down: the focus moved by sway's
# command; a Shift before each key, from the same virtual keyboard (a new
# keyboard's first key may reach no toolkit); the pointer set, scrolled and
# pressed through the seat.
cat >"$tmp/scene.sh" <<'SCENE'
moments=$1
shift
msg() { timeout 10 swaymsg -s "$SWAYSOCK" "$@" >/dev/null; }
keys() { timeout 10 wtype -k Shift_L -s 200 "$1"; }
step() {
  local label=$1 start
  shift
  start=$(date +%s.%N)
  "$@"
  echo "$label $start $(date +%s.%N)" >>"$moments"
}
for action in "$@"; do
  case $action in
    sleep:*) sleep "${action#sleep:}" ;;
    focus:*) label=${action#focus:}; step "${label%%=*}" msg "[title=\"${label#*=}\"] focus" ;;
    key:*) label=${action#key:}; step "${label%%=*}" keys "${label#*=}" ;;
    pointer:*) at=${action#pointer:}; msg "seat - cursor set ${at%,*} ${at#*,}" ;;
    scroll) msg "seat - cursor press button4, seat - cursor release button4" ;;
    press:*) step "${action#press:}" msg "seat - cursor press button1, seat - cursor release button1" ;;
  esac
done
SCENE
scene="bash $tmp/scene.sh $tmp/moments"
config() { printf '{"outDir":"%s","target":{"kind":"display"}%s}' "$tmp/$1/take" "${2:-}"; }

# Keys and targets come through the accessibility bus here as on GNOME:
# `perm` says so while the bus answers.
ax=$("$helper" perm | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["accessibility"])')
[ "$ax" = True ] || fail "perm's accessibility: $ax"

desktop_sway_msg '[title="Sway foot"] focus' >/dev/null
take events "$(config events)" started sleep:0.5 \
  "run:$scene focus:native=Sway\\ native sleep:0.6 key:ka=a sleep:0.5 focus:xwayland=Sway\\ xwayland sleep:0.6 key:kb=b sleep:0.5 focus:foot=Sway\\ foot sleep:0.6 key:kc=c sleep:0.5 pointer:200,200 pointer:$xwayland_at scroll sleep:0.3 press:press sleep:0.6" \
  send:stop
[ "$status" = 0 ] || fail "events: status $status: $(cat "$err")"
[ "$(cat "$err")" = "$notice" ] || fail "events said: $(cat "$err")"

result=$(/usr/bin/python3 - "$here/lib/wayland" "$tmp/events/take/events.jsonl" "$(cat "$tmp/events/started_at")" \
  "$tmp/moments" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
import moments as m
EARLY_MS, LATE_MS, FOCUS_LATE_MS = m.EARLY_MS, m.LATE_MS, m.FOCUS_LATE_MS
lines, moments = m.read(*sys.argv[2:5])
failures = []
def within(label, line, late):
    m.check_time(moments, label, line, EARLY_MS, late, failures)
kinds = sorted({l["type"] for l in lines} - {"focus", "key"})
if kinds:
    failures.append("lines of kinds this session cannot give: %s" % kinds)
ts = [l["t"] for l in lines]
if ts != sorted(ts):
    failures.append("lines out of order: %s" % ts)
focus = [l for l in lines if l["type"] == "focus"]
# The terminal in front as the take starts, then each window the focus was
# moved to; the press into the X window moves the focus there too.
titles = ["Sway foot", "Sway native", "Sway xwayland", "Sway foot", "Sway xwayland"]
if [l["title"] for l in focus] != titles:
    failures.append("focus lines: %s" % focus)
else:
    if not all(l["app"] for l in focus):
        failures.append("focus lines without an application: %s" % focus)
    if focus[0]["t"] > FOCUS_LATE_MS:
        failures.append("the first focus line came at %d ms" % focus[0]["t"])
    for label, line in zip(["native", "xwayland", "foot", "press"], focus[1:]):
        within(label, line, FOCUS_LATE_MS)
keys = [l for l in lines if l["type"] == "key"]
if [(l["key"], l["mods"]) for l in keys] != [("a", []), ("b", [])]:
    failures.append("key lines: %s" % keys)
else:
    within("ka", keys[0], LATE_MS)
    within("kb", keys[1], LATE_MS)
for f in failures:
    print("FAIL " + f)
EOF
)
[ -z "$result" ] || { echo "$result"; failures=$((failures + 1)); echo "events: $(cat "$tmp/events/take/events.jsonl")"; }

# The windows of excluded processes (the GTK window on Wayland, the
# terminal) write neither focus lines nor key lines: sway tells whose each
# window is.
desktop_sway_msg '[title="Sway foot"] focus' >/dev/null
take excluded "$(config excluded ",\"excludePids\":[$native_pid,$foot_pid]")" started sleep:0.5 \
  "run:$scene focus:native=Sway\\ native sleep:0.6 key:kd=d sleep:0.5 focus:xwayland=Sway\\ xwayland sleep:0.6 key:ke=e sleep:0.5 focus:foot=Sway\\ foot sleep:0.6" \
  send:stop
[ "$status" = 0 ] || fail "excluded: status $status: $(cat "$err")"
seen=$(/usr/bin/python3 -c 'import json, sys
print([(l["type"], l.get("title", l.get("key"))) for l in map(json.loads, open(sys.argv[1]))])' \
  "$tmp/excluded/take/events.jsonl")
[ "$seen" = "[('focus', 'Sway xwayland'), ('key', 'e')]" ] ||
  fail "excluded: $seen: $(cat "$tmp/excluded/take/events.jsonl")"

[ "$failures" = 0 ] || exit 1
echo "sway events ok"
