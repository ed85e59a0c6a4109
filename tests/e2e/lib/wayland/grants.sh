# Screen-cast grants on the Wayland test desktop, as the host's user would
# give them. Source after scripts/desktop-wayland.sh, once the desktop runs.

# The helper's own folder of kept grants (no XDG_STATE_HOME on the desktop).
grant_folder() { echo "$HOME/.local/state/vorn-recorder-helper"; }

# grant_monitor: a grant of the monitor in the portal's permission store, as
# an answered dialog leaves it, kept where the helper keeps its grants.
grant_monitor() {
  local token
  token=$(cat /proc/sys/kernel/random/uuid)
  desktop_wayland_seed_token "$token" >/dev/null || return 1
  mkdir -p -m 700 "$(grant_folder)"
  (umask 077 && echo "$token" >"$(grant_folder)/screencast-monitor.token")
}

# grant_window APP_ID TITLE: a grant of the window titled TITLE of the
# client run with --app-id APP_ID (gnome-shell knows the application by its
# desktop entry's file name, see desktop_app_file), kept where the helper
# keeps its window grants.
grant_window() {
  local token
  token=$(cat /proc/sys/kernel/random/uuid)
  timeout 30 /usr/bin/python3 "$DESKTOP_WAYLAND_LIB/seed_grant.py" "$token" window "$1.desktop" "$2" >/dev/null || return 1
  mkdir -p -m 700 "$(grant_folder)"
  (umask 077 && echo "$token" >"$(grant_folder)/screencast-window.token")
}

# desktop_app_file FOLDER APP_ID: a desktop entry for the test client run
# with --app-id APP_ID, in FOLDER/applications, so that gnome-shell knows the
# client's windows as that application's. Put FOLDER in XDG_DATA_DIRS before
# the desktop starts: the shell reads the entries as it starts.
desktop_app_file() {
  mkdir -p "$1/applications"
  printf '[Desktop Entry]\nType=Application\nName=Vorn test client\nExec=/bin/true\nStartupWMClass=%s\n' "$2" \
    >"$1/applications/$2.desktop"
}

# answer_share_dialog share|cancel PID: answers the desktop's share dialog
# that process PID waits on (share: the monitor, then Share; cancel: Cancel;
# the dialog takes no Escape), at the places it has on a 1920x1080 monitor,
# again every half second until PID has ended, for at most 40 s. The dialog
# comes when the portal gets to it; input before it lands on the desktop.
answer_share_dialog() {
  local how=$1 pid=$2 deadline=$((SECONDS + 40))
  while kill -0 "$pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    case $how in
      share) desktop_wayland_input click:790,565 sleep:0.3 click:1172,428 >/dev/null 2>&1 ;;
      cancel) desktop_wayland_input click:750,428 >/dev/null 2>&1 ;;
    esac
    sleep 0.5
  done
}
