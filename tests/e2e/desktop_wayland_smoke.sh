#!/usr/bin/env bash
# The headless Wayland desktop comes up complete under both of GNOME's
# compositors (a 1920x1080 monitor, Xwayland, the buses, PipeWire, the
# ScreenCast portal; gnome-shell out of its overview) and goes away without
# leaving a process or a mount behind, nor one a bus started for it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/desktop-wayland.sh"
source "$here/lib/leftovers.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }

portal_property() {
  gdbus call --session --timeout 5 --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.portal.ScreenCast "$1"
}

# The caller's X display stays out of the session, and comes back after it.
export DISPLAY=:99
for compositor in gnome-shell mutter; do
  VORN_WAYLAND_COMPOSITOR=$compositor desktop_wayland_start || fail "$compositor: the desktop did not start"
  started=$(desktop_started_pids)
  runtime=$XDG_RUNTIME_DIR

  [ "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700 ] || fail "$compositor: runtime dir is not private"
  case $HOME in "$DESKTOP_DIR"/*) ;; *) fail "$compositor: HOME is not the scratch dir: $HOME" ;; esac
  [ -z "${DISPLAY:-}" ] || fail "$compositor: the caller's DISPLAY leaked in: $DISPLAY"
  [ "$XDG_SESSION_TYPE" = wayland ] && [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] || fail "$compositor: no Wayland session"
  case $DBUS_SYSTEM_BUS_ADDRESS in "unix:path=$XDG_RUNTIME_DIR/"*) ;; *) fail "$compositor: system bus not private" ;; esac
  state=$(gdbus call --session --timeout 5 --dest org.gnome.Mutter.DisplayConfig \
    --object-path /org/gnome/Mutter/DisplayConfig --method org.gnome.Mutter.DisplayConfig.GetCurrentState)
  grep -q "'1920x1080@[0-9.]*', 1920, 1080, [0-9.]*, 1.0, \[[^]]*\], {'is-current': <true>" <<<"$state" ||
    fail "$compositor: the monitor is not 1920x1080: $state"
  xinfo=$(DISPLAY=$DESKTOP_XWAYLAND_DISPLAY XAUTHORITY=$DESKTOP_XWAYLAND_AUTH xdpyinfo)
  grep -q 'dimensions: *1920x1080 pixels' <<<"$xinfo" ||
    fail "$compositor: Xwayland is not 1920x1080"
  grep -q 'uint32 [1-9]' <<<"$(portal_property version)" || fail "$compositor: no ScreenCast portal"
  types=$(portal_property AvailableSourceTypes | grep -o 'uint32 [0-9]*' | cut -d' ' -f2)
  (( types & 1 )) || fail "$compositor: the portal offers no monitor: $types"
  if [ "$compositor" = gnome-shell ]; then
    (( types & 2 )) || fail "gnome-shell: the portal offers no window: $types"
    _desktop_overview_hidden || fail "gnome-shell: the overview is open"
  fi

  desktop_stop
  [ -z "${WAYLAND_DISPLAY:-}" ] || fail "$compositor: WAYLAND_DISPLAY still set"
  [ "${DISPLAY:-}" = :99 ] || fail "$compositor: the caller's DISPLAY was not given back: ${DISPLAY:-}"
  [ -z "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] || fail "$compositor: DBUS_SYSTEM_BUS_ADDRESS still set"
  left=$(desktop_leftovers "$started" "$runtime")
  [ -z "$left" ] || fail "$compositor: $left"
done
echo "wayland desktop smoke ok"
