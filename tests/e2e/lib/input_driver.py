#!/usr/bin/python3
"""Sends input through XTest (xdotool) and notes when each step was sent.

usage: input_driver.py MOMENTS STEP...

Each STEP is "label=xdotool arguments" (several xdotool commands may be
chained with " ; "); when the step was sent goes to MOMENTS as "label start
end": wall-clock seconds since the epoch, read just before its first xdotool
starts and just after its last one ends. The input reached the X server
somewhere in between: under load, starting xdotool alone can take hundreds
of milliseconds.
"""
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "a") as moments:
        for step in sys.argv[2:]:
            label, _, commands = step.partition("=")
            start = time.time()
            for command in commands.split(" ; "):
                subprocess.run(["xdotool"] + command.split(), check=True, timeout=20)
            moments.write("%s %.6f %.6f\n" % (label, start, time.time()))
            moments.flush()


if __name__ == "__main__":
    main()
