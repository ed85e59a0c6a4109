#!/usr/bin/env bash
# A private headless desktop for end-to-end tests, benchmarks and the demo:
# Xvfb (1920x1080x24, no reset), openbox, a session bus, the accessibility bus
# and an audio server with a virtual microphone "virtmic" (default source, fed
# by playing into the sink "micfeed") and a system-audio null sink "sysaudio"
# (default sink). The audio server is PipeWire with WirePlumber and
# pipewire-pulse, as current desktops run it, which also carries cameras
# (desktop_camera starts the tests' own); VORN_DESKTOP_AUDIO=pulseaudio runs
# plain PulseAudio instead. Everything lives in a fresh runtime directory with HOME
# pointed at a scratch directory, so that nothing of the user's leaks in or out
# and several desktops can run side by side.
#
# As a library:
#   source scripts/desktop.sh
#   desktop_start                       # exports DISPLAY, XDG_RUNTIME_DIR, HOME, ...
#   desktop_window --color red          # a fixture window; sets DESKTOP_WINDOW_ID/_PID
#   desktop_close "$DESKTOP_WM_PID"     # e.g. to go on without the window manager
#   desktop_camera                      # the test camera (PipeWire only); sets DESKTOP_CAMERA_PID/_NODE
#   ...
#   desktop_stop                        # also runs on exit of the sourcing shell
#
# As a command:
#   scripts/desktop.sh run CMD [ARGS...]   # runs CMD inside a desktop, then stops it
#
# Every process is ended by its own pid. A watchdog (in its own session, so a
# killed process group does not take it along) ends the desktop if the shell
# that started it dies without running desktop_stop.

DESKTOP_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
DESKTOP_FIXTURE="$DESKTOP_LIB_DIR/../tests/e2e/lib/fixture_window.py"

# How long each start-up step may take before the desktop is declared broken.
# Each step is ready in well under a second on a quiet machine; ctest runs many
# desktops in parallel on a loaded one, hence the generous bound.
DESKTOP_STEP_TIMEOUT_S=${DESKTOP_STEP_TIMEOUT_S:-20}

_desktop_log() { echo "desktop: $*" >&2; }

# True while pid runs (a zombie counts as ended).
_desktop_alive() {
  local state
  [ -r "/proc/$1/stat" ] || return 1
  state=$(sed -E 's/^[0-9]+ \(.*\) (.).*/\1/' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# _desktop_wait_for DESCRIPTION COMMAND...: runs COMMAND until it succeeds,
# for at most DESKTOP_STEP_TIMEOUT_S seconds.
_desktop_wait_for() {
  local what=$1; shift
  local deadline=$((SECONDS + DESKTOP_STEP_TIMEOUT_S))
  until "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      _desktop_log "timed out waiting for $what"
      return 1
    fi
    sleep 0.05
  done
}

_desktop_track() { DESKTOP_PIDS+=("$1"); printf '%s\n' "$1" >>"$DESKTOP_DIR/pids"; }

# Prints the descendants of a process, children before their own children.
_desktop_descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    _desktop_descendants "$child"
  done
}

# Ends one process and then whatever it started that outlives it (the
# accessibility bus launcher's bus and registry): SIGTERM, up to 5 s to go,
# then SIGKILL.
_desktop_end_pid() {
  local -; set +e  # callers may run under errexit; failures here are handled
  local pid=$1 i rest
  rest=$(_desktop_descendants "$pid")
  _desktop_end_one "$pid"
  for i in $rest; do _desktop_end_one "$i"; done
  return 0
}

_desktop_end_one() {
  local pid=$1 i
  _desktop_alive "$pid" || { wait "$pid" 2>/dev/null; return 0; }
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    _desktop_alive "$pid" || break
    sleep 0.05
  done
  if _desktop_alive "$pid"; then kill -KILL "$pid" 2>/dev/null; fi
  wait "$pid" 2>/dev/null
  return 0
}

_desktop_has_wm() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

_desktop_has_a11y() {
  xprop -root AT_SPI_BUS 2>/dev/null | grep -q 'unix:'
}

# _desktop_begin: the part of a start that every kind of desktop shares: the
# scratch folder with its private runtime dir and HOME, the saved environment,
# the watchdog and the exit traps.
_desktop_begin() {
  if [ -n "${DESKTOP_DIR:-}" ]; then _desktop_log "already started ($DESKTOP_DIR)"; return 1; fi
  DESKTOP_PIDS=()
  DESKTOP_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vorn-desktop.XXXXXXXX") || return 1
  chmod 700 "$DESKTOP_DIR"
  mkdir -m 700 "$DESKTOP_DIR/run" "$DESKTOP_DIR/home"
  : >"$DESKTOP_DIR/pids"
  _DESKTOP_SAVED_ENV=$(declare -p HOME XDG_RUNTIME_DIR DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER \
    XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    WAYLAND_DISPLAY DBUS_SYSTEM_BUS_ADDRESS XAUTHORITY 2>/dev/null || true)
  export HOME="$DESKTOP_DIR/home" XDG_RUNTIME_DIR="$DESKTOP_DIR/run"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
  unset DBUS_SESSION_BUS_PID

  # Watchdog: ends everything listed in the pids file once this shell is gone.
  local owner=$BASHPID
  setsid bash -c '
    echo "$$" >"$2/watchdog"
    tail --pid="$1" -f /dev/null 2>/dev/null
    while read -r pid; do kill -TERM "$pid" 2>/dev/null; done <"$2/pids"
    sleep 2
    while read -r pid; do kill -KILL "$pid" 2>/dev/null; done <"$2/pids"
    rm -rf "$2"' desktop-watchdog "$owner" "$DESKTOP_DIR" </dev/null >/dev/null 2>&1 &
  _desktop_wait_for "the watchdog" test -s "$DESKTOP_DIR/watchdog" || return 1
  _DESKTOP_WATCHDOG=$(cat "$DESKTOP_DIR/watchdog")

  _desktop_install_traps
}

# _desktop_start_session_bus: the session bus, before any client that might
# auto-launch a stray one. The daemon runs in the foreground here (rather than
# through dbus-launch, which leaves a helper process of its own behind) so
# that its pid is ours to end.
_desktop_start_session_bus() {
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    --print-address=3 3>"$DESKTOP_DIR/bus-address" </dev/null >"$DESKTOP_DIR/dbus.log" 2>&1 &
  _desktop_track $!
  _desktop_wait_for "the session bus" grep -q . "$DESKTOP_DIR/bus-address" || return 1
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$DESKTOP_DIR/bus-address")
}

desktop_start() {
  local -; set +e  # callers may run under errexit; failures here are handled
  _desktop_begin || return 1
  # A bare X session with a window manager: no desktop environment's
  # settings, no Wayland, nothing of the calling session.
  unset WAYLAND_DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP
  export XDG_SESSION_TYPE=x11

  # The X server picks a free display number itself (lock files make the
  # choice race-free between parallel tests) and writes it once it accepts
  # connections.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp \
    3>"$DESKTOP_DIR/displayfd" </dev/null >"$DESKTOP_DIR/xvfb.log" 2>&1 &
  _desktop_track $!
  _desktop_wait_for "Xvfb's display number" grep -q . "$DESKTOP_DIR/displayfd" || { desktop_stop; return 1; }
  export DISPLAY=":$(head -n1 "$DESKTOP_DIR/displayfd")"
  _desktop_wait_for "the X server on $DISPLAY" xdpyinfo || { desktop_stop; return 1; }

  _desktop_start_session_bus || { desktop_stop; return 1; }

  # The window manager before any test window: windows mapped before it never
  # become active.
  openbox --sm-disable </dev/null >"$DESKTOP_DIR/openbox.log" 2>&1 &
  DESKTOP_WM_PID=$!
  _desktop_track "$DESKTOP_WM_PID"
  _desktop_wait_for "the window manager" _desktop_has_wm || { desktop_stop; return 1; }

  /usr/libexec/at-spi-bus-launcher --launch-immediately </dev/null >"$DESKTOP_DIR/atspi.log" 2>&1 &
  _desktop_track $!
  _desktop_wait_for "the accessibility bus" _desktop_has_a11y || { desktop_stop; return 1; }

  _desktop_start_audio || { desktop_stop; return 1; }
  export DESKTOP_AUDIO
  export DESKTOP_DIR
  return 0
}

# _desktop_start_audio: the audio server chosen by VORN_DESKTOP_AUDIO with its
# virtual devices as the defaults.
_desktop_start_audio() {
  mkdir -p "$XDG_CONFIG_HOME/pulse"
  # Clients must never start a server of their own behind our back.
  echo "autospawn = no" >"$XDG_CONFIG_HOME/pulse/client.conf"
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  DESKTOP_AUDIO=${VORN_DESKTOP_AUDIO:-pipewire}
  case $DESKTOP_AUDIO in
    pipewire) _desktop_start_pipewire || return 1 ;;
    pulseaudio) _desktop_start_pulseaudio || return 1 ;;
    *) _desktop_log "unknown VORN_DESKTOP_AUDIO=$DESKTOP_AUDIO (pipewire or pulseaudio)"; return 1 ;;
  esac
  pactl set-default-source virtmic && pactl set-default-sink sysaudio || return 1
}

# Plain PulseAudio with the virtual devices loaded at its start.
_desktop_start_pulseaudio() {
  pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no --log-target=stderr \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=sysaudio sink_properties=device.description=SystemAudio" \
    --load="module-null-sink sink_name=micfeed sink_properties=device.description=MicFeed" \
    --load="module-remap-source master=micfeed.monitor source_name=virtmic source_properties=device.description=VirtualMic" \
    </dev/null >"$DESKTOP_DIR/pulse.log" 2>&1 &
  _desktop_track $!
  _desktop_wait_for "PulseAudio" pactl info
}

_desktop_has_pipewire() { [ -S "$XDG_RUNTIME_DIR/pipewire-0" ]; }

# WirePlumber has set up its session: the default node metadata exists.
_desktop_has_session_manager() { timeout 5 pw-metadata -n default 0 2>/dev/null | grep -q "default"; }

# PipeWire, then its session manager, then its PulseAudio server, each its
# own process in the background; the virtual devices are made through the
# PulseAudio protocol, as on plain PulseAudio.
_desktop_start_pipewire() {
  # The session manager would otherwise take the machine's sound cards,
  # cameras and Bluetooth, ask logind for the seat and the Flatpak portal for
  # permissions: nothing of the host belongs in a test desktop, and a missing
  # service there must not stall it.
  mkdir -p "$XDG_CONFIG_HOME/wireplumber/main.lua.d" "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
  printf '%s\n' 'alsa_monitor.enabled = false' 'v4l2_monitor.enabled = false' 'libcamera_monitor.enabled = false' \
    >"$XDG_CONFIG_HOME/wireplumber/main.lua.d/51-vorn-desktop.lua"
  echo 'default_access.properties["enable-flatpak-portal"] = false' \
    >>"$XDG_CONFIG_HOME/wireplumber/main.lua.d/51-vorn-desktop.lua"
  echo 'bluez_monitor.enabled = false' >"$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/51-vorn-desktop.lua"
  pipewire </dev/null >"$DESKTOP_DIR/pipewire.log" 2>&1 &
  _desktop_track $!
  _desktop_wait_for "PipeWire" _desktop_has_pipewire || return 1
  wireplumber </dev/null >"$DESKTOP_DIR/wireplumber.log" 2>&1 &
  _desktop_track $!
  _desktop_wait_for "WirePlumber" _desktop_has_session_manager || return 1
  pipewire-pulse </dev/null >"$DESKTOP_DIR/pipewire-pulse.log" 2>&1 &
  _desktop_track $!
  _desktop_wait_for "pipewire-pulse" pactl info || return 1
  pactl load-module module-null-sink sink_name=sysaudio sink_properties=device.description=SystemAudio >/dev/null &&
    pactl load-module module-null-sink sink_name=micfeed sink_properties=device.description=MicFeed >/dev/null &&
    pactl load-module module-remap-source master=micfeed.monitor source_name=virtmic \
      source_properties=device.description=VirtualMic >/dev/null || return 1
  # Module loads answer before the nodes exist.
  _desktop_wait_for "the virtual devices" bash -c 'pactl list short sources | grep -q "virtmic" &&
    pactl list short sinks | grep -q "sysaudio" && pactl list short sinks | grep -q "micfeed"'
}

# desktop_window [fixture options...]: shows a fixture window and waits until
# it is mapped and painted. Sets DESKTOP_WINDOW_ID (decimal X id) and
# DESKTOP_WINDOW_PID; the window is closed by desktop_stop or desktop_close.
desktop_window() {
  local -; set +e  # callers may run under errexit; failures here are handled
  _desktop_launch fixture /usr/bin/python3 "$DESKTOP_FIXTURE" "$@" || return 1
  if [ -z "$_DESKTOP_LINE" ]; then
    _desktop_log "fixture window did not appear: $(tail -n 5 "$DESKTOP_DIR/fixture.log")"
    _desktop_end_pid "$_DESKTOP_PID"
    return 1
  fi
  read -r DESKTOP_WINDOW_ID DESKTOP_WINDOW_PID <<<"$_DESKTOP_LINE"
  export DESKTOP_WINDOW_ID DESKTOP_WINDOW_PID
}

# _desktop_launch NAME CMD...: starts CMD in the background (tracked, its
# standard error appended to NAME.log in the desktop's folder) and reads the
# first line it prints, waiting at most DESKTOP_STEP_TIMEOUT_S: sets
# _DESKTOP_PID and _DESKTOP_LINE ("" when none came).
_desktop_launch() {
  local name=$1 fifo fd
  shift
  fifo="$DESKTOP_DIR/$name.$RANDOM$RANDOM"
  mkfifo "$fifo" || return 1
  "$@" </dev/null >"$fifo" 2>>"$DESKTOP_DIR/$name.log" &
  _DESKTOP_PID=$!
  _desktop_track "$_DESKTOP_PID"
  exec {fd}<"$fifo"
  rm -f "$fifo"
  _DESKTOP_LINE=""
  read -r -t "$DESKTOP_STEP_TIMEOUT_S" -u "$fd" _DESKTOP_LINE || true
  exec {fd}<&-
}

# desktop_camera [test_camera options...]: starts the tests' camera (a
# PipeWire Video/Source node, "Vorn Test Camera" unless told otherwise) and
# waits until its node exists. Sets DESKTOP_CAMERA_PID and DESKTOP_CAMERA_NODE
# (the node id); desktop_stop or desktop_close ends it. Needs the PipeWire
# desktop and VORN_TEST_CAMERA, the built test_camera program.
desktop_camera() {
  local -; set +e  # callers may run under errexit; failures here are handled
  if [ "${DESKTOP_AUDIO:-}" != pipewire ]; then _desktop_log "the test camera needs the PipeWire desktop"; return 1; fi
  if [ ! -x "${VORN_TEST_CAMERA:-}" ]; then _desktop_log "VORN_TEST_CAMERA is not the test camera program"; return 1; fi
  _desktop_launch camera "$VORN_TEST_CAMERA" "$@" || return 1
  case $_DESKTOP_LINE in
    "ready "*) ;;
    *)
      _desktop_log "the test camera did not start: $(tail -n 5 "$DESKTOP_DIR/camera.log")"
      _desktop_end_pid "$_DESKTOP_PID"
      return 1
      ;;
  esac
  DESKTOP_CAMERA_PID=$_DESKTOP_PID
  DESKTOP_CAMERA_NODE=${_DESKTOP_LINE#ready }
  export DESKTOP_CAMERA_PID DESKTOP_CAMERA_NODE
}

# desktop_close PID: ends one fixture window (or any process started here).
desktop_close() { _desktop_end_pid "$1"; }

# desktop_track PID: a process of the caller's that desktop_stop (or the
# watchdog) ends with the desktop.
desktop_track() { _desktop_track "$1"; }

# desktop_wait_for DESCRIPTION COMMAND...: waits, bounded, until COMMAND succeeds.
desktop_wait_for() { _desktop_wait_for "$@"; }

desktop_stop() {
  local -; set +e  # callers may run under errexit; failures here are handled
  [ -n "${DESKTOP_DIR:-}" ] || return 0
  local i
  # The watchdog leads its own process group (itself and its tail).
  if [ -n "${_DESKTOP_WATCHDOG:-}" ]; then kill -TERM -- "-$_DESKTOP_WATCHDOG" 2>/dev/null; fi
  # Newest first: windows and audio before the buses, the X server last.
  for ((i = ${#DESKTOP_PIDS[@]} - 1; i >= 0; i--)); do
    _desktop_end_pid "${DESKTOP_PIDS[i]}"
  done
  if [ -n "${DESKTOP_KEEP:-}" ]; then
    _desktop_log "kept $DESKTOP_DIR"
  else
    rm -rf "$DESKTOP_DIR"
  fi
  unset DESKTOP_DIR DESKTOP_PIDS _DESKTOP_WATCHDOG DISPLAY XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS PULSE_SERVER \
    XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_SESSION_TYPE DESKTOP_WINDOW_ID DESKTOP_WINDOW_PID \
    DESKTOP_AUDIO DESKTOP_CAMERA_PID DESKTOP_CAMERA_NODE WAYLAND_DISPLAY DBUS_SYSTEM_BUS_ADDRESS XAUTHORITY \
    XDG_CURRENT_DESKTOP
  eval "${_DESKTOP_SAVED_ENV//declare -/declare -g -}"
  return 0
}

# Runs desktop_stop when the shell exits, after whatever EXIT trap it had;
# termination signals exit through it too.
_desktop_install_traps() {
  local previous
  previous=$(trap -p EXIT | sed -E "s/^trap -- '(.*)' EXIT$/\1/")
  case $previous in *desktop_stop*) return 0 ;; esac
  # shellcheck disable=SC2064
  trap "desktop_stop; ${previous:-:}" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

# _desktop_command START_FUNCTION ARGS...: the script run as a command:
# "run CMD [ARGS...]" runs CMD inside a desktop that START_FUNCTION starts,
# then stops it.
_desktop_command() {
  local start=$1 status
  shift
  case ${1:-} in
    run)
      shift
      [ $# -gt 0 ] || { echo "usage: $0 run CMD [ARGS...]" >&2; return 2; }
      "$start" || return 1
      "$@"
      status=$?
      desktop_stop
      return "$status"
      ;;
    *)
      echo "usage: $0 run CMD [ARGS...]   (or: source $0; $start; ...; desktop_stop)" >&2
      return 2
      ;;
  esac
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  _desktop_command desktop_start "$@"
  exit $?
fi
