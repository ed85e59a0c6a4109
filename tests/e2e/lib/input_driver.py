#!/usr/bin/python3
"""Sends input through XTest (xdotool) and notes when each step was sent.

usage: input_driver.py MOMENTS STEP...

Each STEP is "label=xdotool arguments" (several xdotool commands may be
chained with " ; "); the step's wall-clock moment (seconds since the epoch,
read just before it is sent) goes to MOMENTS as "label moment".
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
            moments.write("%s %.6f\n" % (label, time.time()))
            moments.flush()
            for command in commands.split(" ; "):
                subprocess.run(["xdotool"] + command.split(), check=True, timeout=20)


if __name__ == "__main__":
    main()
