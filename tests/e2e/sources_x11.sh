#!/usr/bin/env bash
# `sources` on a live X11 desktop: the display, the ordinary windows with
# their frames, titles, owners and display (tiny, dock, hidden and excluded
# windows left out; a title that is not UTF-8 listed with U+FFFD), the
# microphones with the default marked, no invented cameras; and the
# window-tree fallback with its message when the capture service does not
# answer. Both lists put the windows front to back, with the window manager
# and after it has quit.
set -euo pipefail
helper=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/desktop.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

# On plain PulseAudio, the other audio server the helper meets (the PipeWire
# desktop's devices are checked by camera_pipewire.sh); no camera server here.
VORN_DESKTOP_AUDIO=pulseaudio desktop_start || fail "the desktop did not start"
tmp=$DESKTOP_DIR/sources-test
mkdir -p "$tmp" "$XDG_DATA_HOME/applications"
# An application that installed a desktop entry naming its window class, and
# one whose identifier is on the list of never-listed applications.
printf '[Desktop Entry]\nType=Application\nName=Vorn Test\nStartupWMClass=VornTestApp\n' \
  >"$XDG_DATA_HOME/applications/org.example.VornTest.desktop"
printf '[Desktop Entry]\nType=Application\nName=Dock\n' >"$XDG_DATA_HOME/applications/com.apple.dock.desktop"

desktop_window --color '#ff0000' --size 320x200 --pos 200,150 --title 'Grün ✓ "quoted"' --wm-class red,RedClass
red=$DESKTOP_WINDOW_ID red_pid=$DESKTOP_WINDOW_PID
desktop_window --color '#00ff00' --size 300x220 --pos 700,300 --title 'Entry App' --wm-class vorn,VornTestApp
entry=$DESKTOP_WINDOW_ID entry_pid=$DESKTOP_WINDOW_PID
desktop_window --size 40x40 --pos 1200,100 --title Tiny
tiny=$DESKTOP_WINDOW_ID
desktop_window --dock --size 1920x30 --pos 0,1050 --title Dock
dock=$DESKTOP_WINDOW_ID
desktop_window --size 200x200 --pos 1300,500 --title 'Apple Dock' --wm-class dock,com.apple.dock
excluded=$DESKTOP_WINDOW_ID
desktop_window --size 200x200 --pos 1300,200 --title Minimised
hidden=$DESKTOP_WINDOW_ID
# X11 titles are bytes: this one is not UTF-8.
desktop_window --size 200x150 --pos 900,600 --title Placeholder
odd=$DESKTOP_WINDOW_ID
xprop -id "$odd" -format _NET_WM_NAME 8u -set _NET_WM_NAME $'Bad \xff\xfe title \xe2\x9c'
xdotool windowminimize "$hidden"
_desktop_wait_for "the window to be minimised" \
  bash -c "xprop -id $hidden _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN" || fail "window $hidden not minimised"

# The decorated frame: the client area widened by the frame extents.
frame_of() {
  local id=$1 geo ext
  geo=$(xwininfo -id "$id" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}')
  ext=$(xprop -id "$id" _NET_FRAME_EXTENTS | sed -E 's/.*= //; s/,//g')
  read -r x y w h <<<"$geo"
  read -r l r t b <<<"$ext"
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

check() {  # check <sources json file> <fallback: 0|1>
  /usr/bin/python3 - "$1" "$2" "$red" "$red_pid" "$(frame_of "$red")" "$entry" "$entry_pid" "$(frame_of "$entry")" \
    "$tiny" "$dock" "$excluded" "$hidden" "$odd" <<'EOF'
import json, sys
path, fallback, red, red_pid, red_frame, entry, entry_pid, entry_frame, tiny, dock, excluded, hidden, odd = sys.argv[1:]
s = json.load(open(path))
problems = []
def expect(cond, what):
    if not cond: problems.append(what)

expect(list(s) == ["displays", "windows", "cameras", "mics"], "keys %s" % list(s))
d = s["displays"]
expect(len(d) == 1, "displays %s" % d)
disp = d[0]
expect({k: disp[k] for k in ("x", "y", "w", "h", "scale", "main")} == {"x": 0, "y": 0, "w": 1920, "h": 1080, "scale": 1, "main": True}, "display %s" % disp)
expect(disp["name"] == "Display %d" % disp["id"], "display name %s" % disp["name"])

windows = {w["id"]: w for w in s["windows"]}
def frame(w): return "%s %s %s %s" % (w["x"], w["y"], w["w"], w["h"])
r = windows.get(int(red))
expect(r is not None, "red window not listed")
if r:
    expect(frame(r) == red_frame, "red frame %s, want %s" % (frame(r), red_frame))
    expect(r["pid"] == int(red_pid), "red pid %s" % r["pid"])
    expect(r["title"] == 'Grün ✓ "quoted"', "red title %r" % r["title"])
    expect((r["app"], r["bundleId"]) == ("RedClass", "RedClass"), "red app %s %s" % (r["app"], r["bundleId"]))
    expect(r["displayId"] == disp["id"], "red display %s" % r["displayId"])
e = windows.get(int(entry))
expect(e is not None, "entry window not listed")
if e:
    expect(frame(e) == entry_frame, "entry frame %s, want %s" % (frame(e), entry_frame))
    expect(e["pid"] == int(entry_pid), "entry pid %s" % e["pid"])
    expect((e["app"], e["bundleId"]) == ("Vorn Test", "org.example.VornTest"), "entry app %s %s" % (e["app"], e["bundleId"]))
o = windows.get(int(odd))
expect(o is not None and o["title"] == "Bad \ufffd\ufffd title \ufffd", "odd title %r" % (o and o["title"]))
for name, wid in (("tiny", tiny), ("dock", dock), ("excluded", excluded), ("minimised", hidden)):
    expect(int(wid) not in windows, "%s window %s listed" % (name, wid))
expect(list(s["windows"][0]) == ["x", "y", "w", "h", "id", "pid", "app", "bundleId", "title", "displayId"], "window keys")

expect(s["cameras"] == [], "cameras %s" % s["cameras"])
mics = s["mics"]
expect({"id": "virtmic", "name": "VirtualMic", "default": True} in mics, "mics %s" % mics)
expect(all(not m["id"].endswith(".monitor") for m in mics), "monitor sources listed: %s" % mics)
expect(sum(m["default"] for m in mics) == 1, "defaults %s" % mics)
if problems:
    print(("fallback: " if fallback == "1" else "") + "; ".join(problems))
    sys.exit(1)
EOF
}

"$helper" sources >"$tmp/out" 2>"$tmp/err" || fail "sources exited with $?"
[ ! -s "$tmp/err" ] || fail "unexpected messages: $(cat "$tmp/err")"
[ "$(wc -l <"$tmp/out")" = 1 ] || fail "not one output line"
check "$tmp/out" 0 || fail "sources output: $(cat "$tmp/out")"

# The capture service does not answer: the window tree stands in, said once.
VORN_TEST_SCREEN_HANG=Listing "$helper" sources >"$tmp/out" 2>"$tmp/err" || fail "fallback sources exited with $?"
want="Window titles need Screen Recording: Screen Recording is not allowed for the app that runs vorn's recorder (in development this is Electron.app). Allow it in System Settings > Privacy & Security > Screen & System Audio Recording, then quit and reopen the app."
[ "$(cat "$tmp/err")" = "$want" ] || fail "fallback message: $(cat "$tmp/err")"
check "$tmp/out" 1 || fail "fallback output: $(cat "$tmp/out")"

# Front to back in both lists: the window just raised comes first.
same_order() {  # same_order <window expected in front> <when>
  local normal fallback
  normal=$("$helper" sources | /usr/bin/python3 -c 'import json,sys; print(*[w["id"] for w in json.load(sys.stdin)["windows"]])')
  fallback=$(VORN_TEST_SCREEN_HANG=Listing "$helper" sources 2>/dev/null |
    /usr/bin/python3 -c 'import json,sys; print(*[w["id"] for w in json.load(sys.stdin)["windows"]])')
  [ "$normal" = "$fallback" ] || fail "$2: the lists differ in order: $normal / $fallback"
  [ "${normal%% *}" = "$1" ] || fail "$2: window $1 is not in front: $normal"
}
xdotool windowactivate --sync "$entry"
same_order "$entry" "with the window manager"
# Without it: its stacking list stays on the root, stale, while windows are
# raised by their clients alone.
check_window=$(xprop -root _NET_SUPPORTING_WM_CHECK | sed -E 's/.*# //')
desktop_close "$DESKTOP_WM_PID"
_desktop_wait_for "the window manager's check window to go" bash -c "! xwininfo -id $check_window >/dev/null 2>&1" ||
  fail "the window manager did not quit"
xdotool windowraise "$red"  # done once xdotool has closed its connection
same_order "$red" "without a window manager"
echo "sources ok"
