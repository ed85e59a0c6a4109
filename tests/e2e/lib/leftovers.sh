# desktop_started_pids: the desktop's own processes, each as PID:START (its
# start time in clock ticks since boot), read while the desktop runs, so
# that a number the kernel gives to another process after the desktop's
# ended is not taken for a leftover.
desktop_started_pids() {
  local pid
  for pid in $(cat "$DESKTOP_DIR/pids"); do
    echo "$pid:$(process_start "$pid")"
  done
}

# process_start PID: its start time in clock ticks since boot (the 22nd field
# of its stat; the name in brackets may hold spaces), empty when it is gone.
process_start() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  awk '{print $20}' <<<"$stat"
}

# desktop_leftovers PIDS RUNTIME_DIR: prints every process of a stopped
# desktop that is still running: one it started (PIDS, from
# desktop_started_pids), or one a bus or service started for it behind its
# back (its environment names the desktop's runtime dir), and any mount left
# under that dir. Prints nothing when the desktop went away whole.
desktop_leftovers() {
  local started=$1 runtime=$2 entry pid start environ
  for entry in $started; do
    pid=${entry%%:*}
    start=${entry#*:}
    [ -d "/proc/$pid" ] && [ "$(process_start "$pid")" = "$start" ] &&
      [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] &&
      echo "process $pid outlived desktop_stop: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
  for environ in /proc/[0-9]*/environ; do
    if tr '\0' '\n' 2>/dev/null <"$environ" | grep -qx "XDG_RUNTIME_DIR=$runtime"; then
      pid=${environ#/proc/}
      pid=${pid%/environ}
      echo "process $pid of the desktop outlived desktop_stop: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    fi
  done
  grep -F " $runtime" /proc/mounts | sed 's/^/mount left: /'
  return 0
}

# desktop_stop_whole: stops the desktop and fails (through `fail`) on
# whatever of it is left.
desktop_stop_whole() {
  local started runtime left
  started=$(desktop_started_pids)
  runtime=$XDG_RUNTIME_DIR
  desktop_stop
  left=$(desktop_leftovers "$started" "$runtime")
  [ -z "$left" ] || fail "$left"
}
