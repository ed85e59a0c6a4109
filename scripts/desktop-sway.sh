#!/usr/bin/env bash
# A private headless wlroots desktop for end-to-end tests and benchmarks:
# sway with one 1920x1080@30 headless output (HEADLESS-1, software renderer)
# and Xwayland, a session bus, the accessibility bus, PipeWire with
# WirePlumber and the audio devices of scripts/desktop.sh, and the desktop
# portal with the wlroots back end (xdg-desktop-portal-wlr), so that the
# ScreenCast portal works as on a sway desktop: no share dialog
# (chooser_type=none), the one output shared. The same scratch runtime dir,
# HOME, watchdog and pid bookkeeping as scripts/desktop.sh.
#
# Debian 12's xdg-desktop-portal-wlr refuses to start a cast when the
# compositor offers no DMA-BUF (no GPU); the desktop runs one rebuilt from
# Debian's own source with that test mended, built once into a cache
# (desktop_sway_portal_backend) keyed by the source version and the change.
#
# As a library:
#   source scripts/desktop-sway.sh
#   desktop_sway_start       # exports WAYLAND_DISPLAY, SWAYSOCK, XDG_RUNTIME_DIR, HOME, DBUS_*,
#                            # DESKTOP_XWAYLAND_DISPLAY (for X clients)
#   desktop_wayland_client [--x11] --fullscreen      # a moving client; sets DESKTOP_CLIENT_PID
#   desktop_sway_msg [swaymsg args...]               # sway's IPC, bounded
#   desktop_stop             # also runs on exit of the sourcing shell
#
# As a command:
#   scripts/desktop-sway.sh run CMD [ARGS...]

DESKTOP_SWAY_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=desktop-wayland.sh
source "$DESKTOP_SWAY_DIR/desktop-wayland.sh"

# The change to the portal back end: a cast needs a DMA-BUF format only when
# the compositor offers DMA-BUF at all.
_DESKTOP_XDPW_SED='s/(cast->ctx->state->screencast_version >= 3 &&$/(cast->ctx->state->screencast_version >= 3 \&\& cast->ctx->linux_dmabuf \&\&/'
_DESKTOP_XDPW_FILE=src/screencast/screencast.c

# desktop_sway_portal_backend: prints the path of the rebuilt portal back
# end, building it first when the cache has none for this source version and
# change. The cache is $VORN_CACHE_DIR, else $XDG_CACHE_HOME/vorn-recorder-helper
# (else ~/.cache/…), as the caller had it; concurrent callers build once.
desktop_sway_portal_backend() {
  local -; set +e
  local version key cache dir lock work rc
  version=$(dpkg-query -W -f='${Version}' xdg-desktop-portal-wlr 2>/dev/null)
  [ -n "$version" ] || { _desktop_log "xdg-desktop-portal-wlr is not installed (scripts/install-deps.sh)"; return 1; }
  key=$(printf '%s\n%s\n' "$version" "$_DESKTOP_XDPW_SED" | sha256sum | cut -c1-16)
  cache=${VORN_CACHE_DIR:-${_DESKTOP_SWAY_CALLER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}}/vorn-recorder-helper}
  dir="$cache/xdpw-$version-$key"
  if [ -x "$dir/xdg-desktop-portal-wlr" ]; then echo "$dir/xdg-desktop-portal-wlr"; return 0; fi
  mkdir -p "$cache" || return 1
  lock="$cache/xdpw.lock"
  (
    # One build at a time; the others wait for it (bounded) and take its result.
    flock -w 600 9 || { _desktop_log "timed out waiting for another build of the portal back end"; exit 1; }
    [ -x "$dir/xdg-desktop-portal-wlr" ] && exit 0
    work=$(mktemp -d "$cache/xdpw-build.XXXXXX") || exit 1
    trap 'rm -rf "$work"' EXIT
    cd "$work" || exit 1
    _desktop_log "building xdg-desktop-portal-wlr $version without its DMA-BUF requirement (once, into $cache)"
    timeout 300 apt-get source -q "xdg-desktop-portal-wlr=$version" >apt-source.log 2>&1 ||
      { _desktop_log "apt-get source failed (is a deb-src entry there? scripts/install-deps.sh): $(tail -n 3 apt-source.log)"; exit 1; }
    local src
    src=$(find . -maxdepth 1 -type d -name 'xdg-desktop-portal-wlr-*' | head -n1)
    [ -n "$src" ] || { _desktop_log "apt-get source unpacked nothing"; exit 1; }
    cd "$src" || exit 1
    sed -i "$_DESKTOP_XDPW_SED" "$_DESKTOP_XDPW_FILE" || exit 1
    grep -q 'screencast_version >= 3 && cast->ctx->linux_dmabuf &&' "$_DESKTOP_XDPW_FILE" ||
      { _desktop_log "the change did not apply to $_DESKTOP_XDPW_FILE of $version"; exit 1; }
    timeout 300 meson setup build -Dsystemd=disabled -Dman-pages=disabled >"$work/meson.log" 2>&1 &&
      timeout 300 ninja -C build >>"$work/meson.log" 2>&1 ||
      { _desktop_log "the build failed: $(tail -n 5 "$work/meson.log")"; exit 1; }
    mkdir -p "$dir.new" && cp build/xdg-desktop-portal-wlr "$dir.new/" && rm -rf "$dir" && mv "$dir.new" "$dir"
  ) 9>"$lock"
  rc=$?
  [ $rc -eq 0 ] && [ -x "$dir/xdg-desktop-portal-wlr" ] || return 1
  echo "$dir/xdg-desktop-portal-wlr"
}

# desktop_sway_msg ARGS...: swaymsg on this desktop's IPC socket, bounded.
desktop_sway_msg() { timeout 10 swaymsg -s "$SWAYSOCK" "$@"; }

_desktop_has_sway_ipc() { desktop_sway_msg -t get_version >/dev/null; }

# sway's Xwayland runs and accepts clients: its display is known.
_desktop_has_sway_xwayland() {
  local display
  display=$(_desktop_xwayland_display) || return 1
  DISPLAY=$display timeout 5 xdpyinfo >/dev/null 2>&1 || return 1
  DESKTOP_XWAYLAND_DISPLAY=$display
  DESKTOP_XWAYLAND_AUTH=""
}

desktop_sway_start() {
  local -; set +e  # callers may run under errexit; failures here are handled
  _DESKTOP_SWAY_CALLER_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}
  local backend
  backend=$(desktop_sway_portal_backend) || return 1
  _desktop_begin || return 1
  unset DISPLAY XAUTHORITY
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway WAYLAND_DISPLAY=wayland-1
  export SWAYSOCK="$XDG_RUNTIME_DIR/sway-ipc.sock"

  _desktop_start_session_bus || { desktop_stop; return 1; }
  /usr/libexec/at-spi-bus-launcher --launch-immediately </dev/null >"$DESKTOP_DIR/atspi.log" 2>&1 &
  _desktop_track $!
  _desktop_wait_for "the accessibility bus" _desktop_bus_has org.a11y.Bus || { desktop_stop; return 1; }
  _desktop_start_audio || { desktop_stop; return 1; }

  mkdir -p "$XDG_CONFIG_HOME/sway" "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr"
  cat >"$XDG_CONFIG_HOME/sway/config" <<'EOF'
output HEADLESS-1 mode 1920x1080@30Hz position 0 0 bg #202020 solid_color
xwayland force
default_border none
focus_on_window_activation focus
EOF
  printf '%s\n' '[screencast]' 'output_name=HEADLESS-1' 'max_fps=30' 'chooser_type=none' \
    >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config"
  # sway refuses to run as root; in a user namespace it is an ordinary user
  # whose files are ours.
  local wrap=()
  if [ "$(id -u)" -eq 0 ]; then wrap=(unshare --user --map-user=1000 --map-group=1000); fi
  DESKTOP_COMPOSITOR=sway
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 \
    "${wrap[@]}" sway -c "$XDG_CONFIG_HOME/sway/config" </dev/null >"$DESKTOP_DIR/compositor.log" 2>&1 &
  DESKTOP_COMPOSITOR_PID=$!
  _desktop_track "$DESKTOP_COMPOSITOR_PID"
  _desktop_wait_for "the compositor's Wayland socket" _desktop_has_wayland || { _desktop_wayland_abort; return 1; }
  _desktop_wait_for "sway's IPC" _desktop_has_sway_ipc || { _desktop_wayland_abort; return 1; }
  _desktop_wait_for "Xwayland" _desktop_has_sway_xwayland || { _desktop_wayland_abort; return 1; }
  export DESKTOP_XWAYLAND_DISPLAY DESKTOP_XWAYLAND_AUTH DESKTOP_COMPOSITOR DESKTOP_COMPOSITOR_PID

  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE XDG_RUNTIME_DIR HOME \
    XDG_CONFIG_HOME SWAYSOCK PULSE_SERVER || { _desktop_wayland_abort; return 1; }
  "$backend" </dev/null >"$DESKTOP_DIR/portal-wlr.log" 2>&1 &
  DESKTOP_PORTAL_BACKEND_PID=$!
  _desktop_track "$DESKTOP_PORTAL_BACKEND_PID"
  _desktop_wait_for "the portal's wlroots back end" _desktop_bus_has org.freedesktop.impl.portal.desktop.wlr ||
    { _desktop_wayland_abort; return 1; }
  /usr/libexec/xdg-desktop-portal </dev/null >"$DESKTOP_DIR/portal.log" 2>&1 &
  DESKTOP_PORTAL_PID=$!
  _desktop_track "$DESKTOP_PORTAL_PID"
  _desktop_wait_for "the desktop portal" _desktop_bus_has org.freedesktop.portal.Desktop || { _desktop_wayland_abort; return 1; }

  export DESKTOP_DIR DESKTOP_PORTAL_PID DESKTOP_PORTAL_BACKEND_PID
  return 0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  _desktop_command desktop_sway_start "$@"
  exit $?
fi
