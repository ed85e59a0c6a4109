#!/usr/bin/env bash
# The headless desktop comes up complete (X, window manager, buses, audio
# devices on PipeWire with no hardware of the host taken, the test camera),
# shows a fixture window where asked, and goes away without leaving a
# process behind, nor one that was started for it behind its back.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/desktop.sh"
source "$here/lib/leftovers.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }

desktop_start
started=$(desktop_started_pids)

[ "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700 ] || fail "runtime dir is not private"
case $HOME in "$DESKTOP_DIR"/*) ;; *) fail "HOME is not the scratch dir: $HOME" ;; esac
grep -q 'dimensions: *1920x1080 pixels' <<<"$(xdpyinfo)" || fail "screen is not 1920x1080"
[ "$(pactl get-default-source)" = virtmic ] || fail "default source is not virtmic"
grep -q $'\tsysaudio\t' <<<"$(pactl list short sinks)" || fail "no sysaudio sink"
grep -q $'\tmicfeed\t' <<<"$(pactl list short sinks)" || fail "no micfeed sink"
[ "$DESKTOP_AUDIO" = pipewire ] || fail "the desktop's audio server is $DESKTOP_AUDIO"
grep -q 'Server Name: PulseAudio (on PipeWire' <<<"$(pactl info)" || fail "pactl does not reach pipewire-pulse"
# WirePlumber made no device of the host's sound cards, cameras or Bluetooth.
devices=$(timeout 5 pw-cli ls Device)
[ -z "$devices" ] || fail "the session manager took devices of the host: $devices"
if [ -x "${VORN_TEST_CAMERA:-}" ]; then
  desktop_camera --description 'Smoke Camera' || fail "the test camera did not start"
  info=$(timeout 5 pw-cli info "$DESKTOP_CAMERA_NODE")
  grep -q 'media.class = "Video/Source"' <<<"$info" || fail "camera node is not a video source: $info"
  grep -q 'media.role = "Camera"' <<<"$info" || fail "camera node has no camera role: $info"
  grep -q 'node.description = "Smoke Camera"' <<<"$info" || fail "camera node not described: $info"
fi

desktop_window --color '#ff0000' --size 320x200 --pos 200,150 --title 'Smoke Window' --wm-class smoke,SmokeClass
hex=$(printf '0x%x' "$DESKTOP_WINDOW_ID")
clients=$(xprop -root _NET_CLIENT_LIST)
grep -qw "$hex" <<<"$clients" || fail "window $hex not in _NET_CLIENT_LIST: $clients"
props=$(xprop -id "$hex" WM_CLASS _NET_WM_NAME _NET_WM_PID)
grep -q 'WM_CLASS(STRING) = "smoke", "SmokeClass"' <<<"$props" || fail "wrong WM_CLASS: $props"
grep -q '_NET_WM_NAME(UTF8_STRING) = "Smoke Window"' <<<"$props" || fail "wrong title: $props"
grep -q "_NET_WM_PID(CARDINAL) = $DESKTOP_WINDOW_PID\$" <<<"$props" || fail "wrong pid: $props"
geometry=$(xwininfo -id "$hex" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{w=$NF} /Height/{h=$NF} END{print x","y" "w"x"h}')
[ "$geometry" = "200,150 320x200" ] || fail "window geometry is $geometry"
# Its colour is on the screen by the time it is reported.
pixel=$(/usr/bin/python3 "$here/lib/screen_pixel.py" 360,250)
[ "$pixel" = ff0000 ] || fail "window colour not on screen: $pixel"

desktop_close "$DESKTOP_WINDOW_PID"
clients=$(xprop -root _NET_CLIENT_LIST)
if grep -qw "$hex" <<<"$clients"; then fail "window still listed after close"; fi

# A changing picture: both colours of the cycle reach the screen.
desktop_window --colors '#ff0000,#0000ff' --interval-ms 50 --size 100x100 --pos 600,400
pixel_is() { [ "$(/usr/bin/python3 "$here/lib/screen_pixel.py" 650,450)" = "$1" ]; }
desktop_wait_for "the cycle's blue" pixel_is 0000ff || fail "colour cycle never showed blue"
desktop_wait_for "the cycle's red" pixel_is ff0000 || fail "colour cycle never came back to red"

# A dock is typed so; an override-redirect window is no client of the manager.
desktop_window --dock --size 1920x30 --pos 0,0
grep -q '_NET_WM_WINDOW_TYPE_DOCK' <<<"$(xprop -id "$DESKTOP_WINDOW_ID" _NET_WM_WINDOW_TYPE)" || fail "dock type missing"
desktop_window --override-redirect --size 50x50 --pos 10,500
grep -q 'override_redirect: yes\|Override Redirect State: yes' <<<"$(xwininfo -id "$DESKTOP_WINDOW_ID" -all 2>/dev/null)" \
  || fail "popup is not override-redirect"
hex=$(printf '0x%x' "$DESKTOP_WINDOW_ID")
if grep -qw "$hex" <<<"$(xprop -root _NET_CLIENT_LIST)"; then fail "override-redirect window is managed"; fi

started=$(desktop_started_pids)
runtime=$XDG_RUNTIME_DIR
desktop_stop
[ -z "${DISPLAY:-}" ] || fail "DISPLAY still set"
# Nothing else of this desktop's session either (a service a bus started).
left=$(desktop_leftovers "$started" "$runtime")
[ -z "$left" ] || fail "$left"
echo "desktop smoke ok"
