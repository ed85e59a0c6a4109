#!/usr/bin/env bash
# A private headless Wayland desktop for end-to-end tests and benchmarks:
# GNOME's compositor (gnome-shell, or mutter with VORN_WAYLAND_COMPOSITOR=mutter)
# headless with one 1920x1080 virtual monitor and Xwayland, a session bus, a
# private empty system bus (gnome-shell wants one to exist), the accessibility
# bus, PipeWire with WirePlumber and the audio devices of scripts/desktop.sh,
# and the desktop portal with GNOME's back end, so that the ScreenCast portal
# works as on a GNOME desktop. The same scratch runtime dir, HOME, watchdog and
# pid bookkeeping as scripts/desktop.sh, whose functions this file reuses.
#
# As a library:
#   source scripts/desktop-wayland.sh
#   desktop_wayland_start    # exports WAYLAND_DISPLAY, XDG_RUNTIME_DIR, HOME, DBUS_*,
#                            # DESKTOP_XWAYLAND_DISPLAY and DESKTOP_XWAYLAND_AUTH (for X clients)
#   desktop_wayland_input key:0xff1b click:790,565   # input through Mutter's RemoteDesktop
#   desktop_wayland_seed_token UUID                   # a monitor grant, as if a dialog had been answered
#   desktop_wayland_client [--x11] --fullscreen       # a moving client; sets DESKTOP_CLIENT_PID
#   desktop_stop             # also runs on exit of the sourcing shell
#
# As a command:
#   scripts/desktop-wayland.sh run CMD [ARGS...]

DESKTOP_WAYLAND_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=desktop.sh
source "$DESKTOP_WAYLAND_DIR/desktop.sh"
DESKTOP_WAYLAND_LIB="$DESKTOP_WAYLAND_DIR/../tests/e2e/lib/wayland"

# True when the session bus has an owner for NAME.
_desktop_bus_has() {
  gdbus call --session --timeout 2 --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

# The private, empty system bus: gnome-shell's proxies of logind, UPower and
# the like connect to it and find nobody, instead of the host's services.
_desktop_start_system_bus() {
  sed "s|RUNTIME_DIR|$XDG_RUNTIME_DIR|" >"$DESKTOP_DIR/system-bus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=RUNTIME_DIR/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$DESKTOP_DIR/system-bus.conf" --nofork --nopidfile \
    --print-address=3 3>"$DESKTOP_DIR/system-bus-address" </dev/null >"$DESKTOP_DIR/system-bus.log" 2>&1 &
  _desktop_track $!
  _desktop_wait_for "the private system bus" grep -q . "$DESKTOP_DIR/system-bus-address" || return 1
  export DBUS_SYSTEM_BUS_ADDRESS
  DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$DESKTOP_DIR/system-bus-address")
}

_desktop_has_wayland() { [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ]; }

# Prints the display (":N") of the compositor's Xwayland once it runs.
_desktop_xwayland_display() {
  local pid cmd display
  for pid in $(_desktop_descendants "$DESKTOP_COMPOSITOR_PID"); do
    cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || continue
    case $cmd in
      */Xwayland\ :*|Xwayland\ :*)
        display=${cmd#*Xwayland }
        echo "${display%% *}"
        return 0
        ;;
    esac
  done
  return 1
}

# The compositor's Xwayland runs and accepts clients: its display and
# authority file are known.
_desktop_has_xwayland() {
  local display
  display=$(_desktop_xwayland_display) || return 1
  local auth
  auth=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -n1)
  [ -n "$auth" ] || return 1
  # Bounded: an Xwayland whose start stalls takes the connection and never
  # answers it.
  DISPLAY=$display XAUTHORITY=$auth timeout 5 xdpyinfo >/dev/null 2>&1 || return 1
  DESKTOP_XWAYLAND_DISPLAY=$display
  DESKTOP_XWAYLAND_AUTH=$auth
}

_desktop_overview_hidden() {
  gdbus call --session --timeout 2 --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive 2>/dev/null | grep -q false
}

# Ends a desktop whose start failed once its compositor ran: what the
# compositor forked goes too (a gnome-shell child that hung between fork and
# exec would otherwise outlive it).
_desktop_wayland_abort() {
  local pid
  for pid in $(_desktop_descendants "${DESKTOP_COMPOSITOR_PID:-}"); do kill -KILL "$pid" 2>/dev/null; done
  desktop_stop
}

# Now and then, on a loaded machine, gnome-shell's start stalls for good
# (its Xwayland never answers: a forked child of the shell hangs on a lock).
# Such a start is ended and made once more.
desktop_wayland_start() {
  local attempt
  for attempt in 1 2; do
    _desktop_wayland_start_once && return 0
    _desktop_log "the Wayland desktop did not start (attempt $attempt of 2)"
  done
  return 1
}

_desktop_wayland_start_once() {
  local -; set +e  # callers may run under errexit; failures here are handled
  _desktop_begin || return 1
  # A GNOME session as the portal and the helper see one; no X display of
  # the caller's (X clients get the compositor's Xwayland explicitly).
  unset DISPLAY XAUTHORITY
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME WAYLAND_DISPLAY=wayland-0

  _desktop_start_system_bus || { desktop_stop; return 1; }
  _desktop_start_session_bus || { desktop_stop; return 1; }

  /usr/libexec/at-spi-bus-launcher --launch-immediately </dev/null >"$DESKTOP_DIR/atspi.log" 2>&1 &
  _desktop_track $!
  _desktop_wait_for "the accessibility bus" _desktop_bus_has org.a11y.Bus || { desktop_stop; return 1; }

  _desktop_start_audio || { desktop_stop; return 1; }

  DESKTOP_COMPOSITOR=${VORN_WAYLAND_COMPOSITOR:-gnome-shell}
  case $DESKTOP_COMPOSITOR in
    gnome-shell)
      GSETTINGS_BACKEND=memory gnome-shell --headless --wayland --virtual-monitor 1920x1080@30 --wayland-display "$WAYLAND_DISPLAY" \
        </dev/null >"$DESKTOP_DIR/compositor.log" 2>&1 &
      ;;
    mutter)
      GSETTINGS_BACKEND=memory mutter --headless --wayland --virtual-monitor 1920x1080 --wayland-display "$WAYLAND_DISPLAY" \
        </dev/null >"$DESKTOP_DIR/compositor.log" 2>&1 &
      ;;
    *) _desktop_log "unknown VORN_WAYLAND_COMPOSITOR=$DESKTOP_COMPOSITOR (gnome-shell or mutter)"; desktop_stop; return 1 ;;
  esac
  DESKTOP_COMPOSITOR_PID=$!
  _desktop_track "$DESKTOP_COMPOSITOR_PID"
  _desktop_wait_for "the compositor's Wayland socket" _desktop_has_wayland || { _desktop_wayland_abort; return 1; }
  _desktop_wait_for "Mutter's screen cast service" _desktop_bus_has org.gnome.Mutter.ScreenCast ||
    { _desktop_wayland_abort; return 1; }
  _desktop_wait_for "Mutter's remote desktop service" _desktop_bus_has org.gnome.Mutter.RemoteDesktop ||
    { _desktop_wayland_abort; return 1; }
  _desktop_wait_for "Xwayland" _desktop_has_xwayland || { _desktop_wayland_abort; return 1; }
  export DESKTOP_XWAYLAND_DISPLAY DESKTOP_XWAYLAND_AUTH DESKTOP_COMPOSITOR DESKTOP_COMPOSITOR_PID

  # gnome-shell starts in the Activities overview, which repaints the whole
  # monitor on every frame; an Escape closes it.
  if [ "$DESKTOP_COMPOSITOR" = gnome-shell ]; then
    _desktop_wait_for "the shell's overview" bash -c 'gdbus introspect --session --dest org.gnome.Shell \
      --object-path /org/gnome/Shell >/dev/null' || { _desktop_wayland_abort; return 1; }
    if ! _desktop_overview_hidden; then
      desktop_wayland_input key:0xff1b >/dev/null || { _desktop_wayland_abort; return 1; }
      _desktop_wait_for "the overview to close" _desktop_overview_hidden || { _desktop_wayland_abort; return 1; }
    fi
  fi

  # The portals find the session through the bus's activation environment.
  # Settings stay in each process (GSETTINGS_BACKEND=memory): no dconf
  # service is started for the compositor and the portals.
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE XDG_RUNTIME_DIR HOME \
    DBUS_SYSTEM_BUS_ADDRESS PULSE_SERVER GSETTINGS_BACKEND=memory || { _desktop_wayland_abort; return 1; }
  # Its pid is known so that a test can end it (the desktop then ends its
  # screen casts; the bus starts a new one on demand).
  GSETTINGS_BACKEND=memory /usr/libexec/xdg-desktop-portal-gnome </dev/null >"$DESKTOP_DIR/portal-gnome.log" 2>&1 &
  DESKTOP_PORTAL_BACKEND_PID=$!
  _desktop_track "$DESKTOP_PORTAL_BACKEND_PID"
  _desktop_wait_for "the portal's GNOME back end" _desktop_bus_has org.freedesktop.impl.portal.desktop.gnome ||
    { _desktop_wayland_abort; return 1; }
  GSETTINGS_BACKEND=memory /usr/libexec/xdg-desktop-portal </dev/null >"$DESKTOP_DIR/portal.log" 2>&1 &
  DESKTOP_PORTAL_PID=$!
  _desktop_track "$DESKTOP_PORTAL_PID"
  _desktop_wait_for "the desktop portal" _desktop_bus_has org.freedesktop.portal.Desktop || { _desktop_wayland_abort; return 1; }

  export DESKTOP_DIR DESKTOP_PORTAL_PID DESKTOP_PORTAL_BACKEND_PID
  return 0
}

# desktop_wayland_client [--x11] [moving_client options...]: a client whose
# picture moves (tests/e2e/lib/wayland/moving_client.py), native Wayland, or
# with --x11 an X client on Xwayland; waits until its first picture is drawn.
# Sets DESKTOP_CLIENT_PID; desktop_stop or desktop_close ends it.
desktop_wayland_client() {
  local -; set +e  # callers may run under errexit; failures here are handled
  local backend=wayland
  if [ "${1:-}" = --x11 ]; then backend=x11; shift; fi
  _desktop_launch client env DISPLAY="$DESKTOP_XWAYLAND_DISPLAY" XAUTHORITY="$DESKTOP_XWAYLAND_AUTH" \
    GDK_BACKEND=$backend /usr/bin/python3 "$DESKTOP_WAYLAND_LIB/moving_client.py" "$@" || return 1
  if [ "$_DESKTOP_LINE" != "ready $_DESKTOP_PID" ]; then
    _desktop_log "the client did not show: $(tail -n 5 "$DESKTOP_DIR/client.log")"
    _desktop_end_pid "$_DESKTOP_PID"
    return 1
  fi
  DESKTOP_CLIENT_PID=$_DESKTOP_PID
  export DESKTOP_CLIENT_PID
}

# desktop_wayland_input ACTION...: clicks, moves and keys through Mutter's
# RemoteDesktop (tests/e2e/lib/wayland/rd_input.py), bounded.
desktop_wayland_input() {
  timeout 30 /usr/bin/python3 "$DESKTOP_WAYLAND_LIB/rd_input.py" "$@"
}

# desktop_wayland_seed_token UUID [vendor:product:serial]: a grant of the
# virtual monitor kept in the portal's permission store under UUID, as the
# share dialog would have left it.
desktop_wayland_seed_token() {
  local token=$1
  shift
  timeout 30 /usr/bin/python3 "$DESKTOP_WAYLAND_LIB/seed_grant.py" "$token" monitor "$@"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  _desktop_command desktop_wayland_start "$@"
  exit $?
fi
