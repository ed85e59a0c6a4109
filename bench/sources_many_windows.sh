#!/usr/bin/env bash
# `sources` with 40 application windows open (one GTK process showing them
# all, so that the desktop stays light): median time of the whole process,
# and how many windows it listed.
#
# usage: bench/sources_many_windows.sh [path/to/vorn-recorder-helper] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
helper=${1:-$root/build/vorn-recorder-helper}
runs=${2:-30}
source "$root/scripts/desktop.sh"
desktop_start
out=$DESKTOP_DIR/bench
mkdir -p "$out"

/usr/bin/python3 - <<'EOF' >"$out/ready" 2>"$out/windows.log" &
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
left = [40]
def mapped(*_):
    left[0] -= 1
    if left[0] == 0:
        print("ready", flush=True)
for i in range(40):
    w = Gtk.Window(title="Bench window %d" % i)
    w.set_wmclass("bench", "BenchApp")
    w.set_default_size(200 + i, 150)
    w.move(40 * (i % 10) + 20 * (i // 10), 60 * (i // 10) + 10 * (i % 10))
    w.connect("map-event", mapped)
    w.show_all()
Gtk.main()
EOF
_desktop_track $!
_desktop_wait_for "40 windows" grep -q ready "$out/ready"
listed=$("$helper" sources | /usr/bin/python3 -c 'import json,sys; print(len(json.load(sys.stdin)["windows"]))')

hyperfine -N --style basic --warmup 3 --runs "$runs" --export-json "$out/times.json" -n sources "$helper sources" >/dev/null
/usr/bin/python3 - "$out/times.json" "$listed" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("sources with 40 windows open: %s listed, median %.1f ms (min %.1f, max %.1f)"
      % (sys.argv[2], r["median"] * 1000, r["min"] * 1000, r["max"] * 1000))
EOF
