#!/usr/bin/env bash
# The input log of a take in a Wayland session (headless GNOME), with input
# sent through Mutter's RemoteDesktop: the pointer's moves come from the
# screen cast, at the desktop's coordinates (an area's take too) and their
# take times; focus lines
# follow the focus between a GTK 3 window on Wayland and one on Xwayland, as
# the accessibility bus tells it; the keys sent into either write key lines
# with their characters and take times, as the bus's keystroke listener hears
# them, none for an excluded process's window and "•" for a password entry;
# the clicks sent write no line; and standard error says once which kinds of
# lines the session cannot give.
set -uo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.sh"
source "$here/../../scripts/desktop-wayland.sh"
source "$here/lib/wayland/grants.sh"
notice="Clicks and scrolls are not recorded in this Wayland session: it shows no application what is clicked or scrolled in other applications."
config() { printf '{"outDir":"%s","target":{"kind":"display"}}' "$tmp/$1/take"; }

desktop_wayland_start || { echo "FAIL the desktop did not start"; exit 1; }
grant_monitor || { echo "FAIL no grant"; exit 1; }
desktop_wayland_client --title "Native fixture" --bg '#ffee00' --bar '#0022ff' || { echo "FAIL no client"; exit 1; }
native_pid=$DESKTOP_CLIENT_PID
desktop_wayland_client --title "Password fixture" --bg '#00ffff' --bar '#ff0000' --password ||
  { echo "FAIL no password client"; exit 1; }
password_pid=$DESKTOP_CLIENT_PID
desktop_wayland_client --x11 --pos 1200,600 --title "Xwayland fixture" --bg '#ff00ff' --bar '#00ff00' ||
  { echo "FAIL no X client"; exit 1; }

# Where the compositor put the windows: the middle of each one's colour. A
# sway socket named but not there (left behind by another session) changes
# nothing: the focus and the notice are still this desktop's.
take_env=(SWAYSOCK="$tmp/no-sway.sock")
take where "$(config where)" started sleep:0.5 send:stop
take_env=()
[ "$status" = 0 ] || { echo "FAIL where: status $status: $(cat "$err")"; exit 1; }
[ "$(cat "$err")" = "$notice" ] || fail "where said: $(cat "$err")"
grep -q '"type":"focus"' "$tmp/where/take/events.jsonl" || fail "where: no focus line: $(cat "$tmp/where/take/events.jsonl")"
place() { /usr/bin/python3 "$here/lib/wayland/colour_track.py" "$tmp/where/take/screen.mp4" "$1" | tail -n1; }
native=$(place ffee00)
xwayland=$(place ff00ff)
password=$(place 00ffff)
[[ $native == *,* && $xwayland == *,* && $password == *,* ]] ||
  { echo "FAIL the windows are not on the screen: $native $xwayland $password"; exit 1; }

# The focus follows the keyboard: the seat has one once a key was sent, as a
# desktop with a keyboard has.
rd="/usr/bin/python3 $here/lib/wayland/rd_input.py --moments $tmp/moments"
take events "$(config events)" started sleep:0.5 \
  "run:$rd a=move:300,200 sleep:0.3 b=move:901,702 sleep:0.3 c=move:1500,333 sleep:0.3 >/dev/null" \
  "run:$rd key:0xffe1 sleep:0.3 native=click:$native sleep:1 ka=key:0x61 xwayland=click:$xwayland sleep:1 kb=key:0x62 >/dev/null" \
  sleep:0.3 send:stop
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
def find(label, pred, late):
    for l in lines:
        if pred(l):
            m.check_time(moments, label, l, EARLY_MS, late, failures)
            return
    failures.append("%s: no line" % label)
for label, x, y in (("a", 300, 200), ("b", 901, 702), ("c", 1500, 333)):
    find(label, lambda l: l["type"] == "move" and (l["x"], l["y"]) == (x, y), LATE_MS)
ts = [l["t"] for l in lines]
if ts != sorted(ts):
    failures.append("lines out of order: %s" % ts)
kinds = sorted({l["type"] for l in lines} - {"move", "focus", "key"})
if kinds:
    failures.append("lines of kinds this session cannot give: %s" % kinds)
# A modifier alone writes no line.
keys = [(l["key"], l["mods"], l["secure"]) for l in lines if l["type"] == "key"]
if keys != [("a", [], False), ("b", [], False)]:
    failures.append("key lines: %s" % keys)
find("ka", lambda l: l["type"] == "key" and l["key"] == "a", LATE_MS)
find("kb", lambda l: l["type"] == "key" and l["key"] == "b", LATE_MS)
focus = [l for l in lines if l["type"] == "focus"]
titles = [l["title"] for l in focus]
if titles[:3] != ["Xwayland fixture", "Native fixture", "Xwayland fixture"]:
    failures.append("focus lines: %s" % focus)
elif focus[0]["t"] > FOCUS_LATE_MS or not all(l["app"] for l in focus):
    failures.append("focus lines: %s" % focus)
find("native", lambda l: l["type"] == "focus" and l["title"] == "Native fixture", FOCUS_LATE_MS)
for f in failures:
    print("FAIL " + f)
EOF
)
[ -z "$result" ] || { echo "$result"; failures=$((failures + 1)); echo "events: $(cat "$tmp/events/take/events.jsonl")"; }

# The keys of an excluded process write no line; a password entry's are "•",
# its target without the frame its toolkit tells relative to its window.
take secret "$(printf '{"outDir":"%s","target":{"kind":"display"},"excludePids":[%d]}' "$tmp/secret/take" "$native_pid")" \
  started sleep:0.5 "run:$rd key:0xffe1 sleep:0.3 click:$native sleep:1 key:0x63 click:$password sleep:1 key:0x64 >/dev/null" \
  sleep:0.3 send:stop
[ "$status" = 0 ] || fail "secret: status $status: $(cat "$err")"
keys=$(/usr/bin/python3 -c 'import json, sys
print([(l["key"], l["secure"], sorted(l.get("target", {}))) for l in map(json.loads, open(sys.argv[1]))
       if l["type"] == "key"])' "$tmp/secret/take/events.jsonl")
[ "$keys" = "[('•', True, ['app', 'label', 'role', 'secure'])]" ] || fail "secret: key lines $keys: $(cat "$tmp/secret/take/events.jsonl")"

# Keys into the password entry of an application that then stops: nothing
# typed reaches the log in the clear. (A key typed while it is stopped gives
# no line at all in this session, even once it runs again: the bus hears of
# no key from it then.)
take stopped "$(config stopped)" started sleep:0.5 \
  "run:$rd key:0xffe1 sleep:0.3 click:$password sleep:1 key:0x64 sleep:0.5 >/dev/null" "run:kill -STOP $password_pid" \
  "run:$rd key:0xffe1 sleep:0.3 key:0x65 sleep:1 >/dev/null" "run:kill -CONT $password_pid" sleep:1.5 send:stop
kill -CONT "$password_pid" 2>/dev/null
[ "$status" = 0 ] || fail "stopped: status $status: $(cat "$err")"
keys=$(/usr/bin/python3 -c 'import json, sys
print([(l["key"], l["secure"]) for l in map(json.loads, open(sys.argv[1])) if l["type"] == "key"])' \
  "$tmp/stopped/take/events.jsonl")
[[ $keys == "[('•', True)"* ]] && ! grep -q "'[de]'\|False" <<<"$keys" ||
  fail "stopped: key lines $keys: $(cat "$tmp/stopped/take/events.jsonl")"

# An area's take: its pictures are a part of the monitor's, its moves are
# still the desktop's points.
take area "$(printf '{"outDir":"%s","target":{"kind":"area","x":200,"y":100,"w":640,"h":360}}' "$tmp/area/take")" \
  started "run:$rd move:500,300 sleep:0.3 move:201,101 sleep:0.3 >/dev/null" sleep:0.3 send:stop
[ "$status" = 0 ] || fail "area: status $status: $(cat "$err")"
for at in '"x":500,"y":300' '"x":201,"y":101'; do
  grep -q "\"type\":\"move\",$at}" "$tmp/area/take/events.jsonl" ||
    fail "area: no move to $at: $(cat "$tmp/area/take/events.jsonl")"
done

[ "$failures" = 0 ] || exit 1
echo "wayland events ok"
