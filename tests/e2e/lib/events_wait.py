#!/usr/bin/python3
"""Waits, during a take, for a state of the desktop or of its event log.

usage: events_wait.py EVENTS caught-up N | active WINDOW | line TEXT

  caught-up N    the log has written everything queued before: the pointer
                 moves between two spots of its own (1500+2N and 1501+2N, 900)
                 until a move line at one of them appears
  active WINDOW  the window manager's active window is WINDOW (decimal id)
  line TEXT      a line of the log holds TEXT

Gives up after 15 s with status 1 and a message.
"""
import json
import subprocess
import sys
import time


def log_lines(path):
    try:
        with open(path) as f:
            return f.readlines()
    except OSError:
        return []


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    events, what, arg = sys.argv[1:]
    deadline = time.time() + 15
    moves = 0
    spots = (1500 + 2 * int(arg), 1501 + 2 * int(arg)) if what == "caught-up" else ()
    while time.time() < deadline:
        if what == "caught-up":
            subprocess.run(["xdotool", "mousemove", str(spots[moves % 2]), "900"], check=True, timeout=10)
            moves += 1
            for line in log_lines(events):
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if record.get("type") == "move" and record.get("x") in spots:
                    return
        elif what == "active":
            active = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True, timeout=10)
            if active.stdout.strip() == arg:
                return
        elif what == "line":
            if any(arg in line for line in log_lines(events)):
                return
        else:
            sys.exit(__doc__)
        time.sleep(0.05)
    sys.exit("events_wait: no %s %s within 15 s" % (what, arg))


if __name__ == "__main__":
    main()
