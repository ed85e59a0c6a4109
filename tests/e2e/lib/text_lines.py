#!/usr/bin/python3
"""Writes terminal text whose every line differs, like a build log.

usage: text_lines.py still LINES TITLE   write LINES lines, then set the
                                        terminal's title to TITLE and wait
       text_lines.py scroll             write lines until ended, about 90 a second

Each line mixes paths, words, numbers and a coloured word, so that one
screenful differs from the next in most of its pixels (lines that differ only
in a counter change too little for a freeze to be told from a slow screen).
The text is the same on every run. The terminal reads the title change after
the text, so a window of that name has taken in the whole screenful.
"""
import random
import signal
import sys
import time

WORDS = ("compile link archive render buffer window capture encode decode frame scale sample "
         "stream region socket thread queue timer damage shared memory picture colour matrix "
         "range slice writer muxer packet header index option value status").split()
DIRS = "core helper platform tests bench media runtime commands x11 ffmpeg pulse".split()
COLOURS = (31, 32, 33, 34, 35, 36, 91, 92, 93, 94, 95, 96)


def line(rng, n):
    path = "/".join(rng.choice(DIRS) for _ in range(rng.randint(1, 3))) + "/" + rng.choice(WORDS).title() + ".cpp"
    words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 14)))
    tag = "\033[1;%dm%s\033[0m" % (rng.choice(COLOURS), rng.choice(("ok", "note", "warning", "done", "skipped")))
    return "[%5d/%d] %s %s: %s %d.%02d ms%s" % (n, rng.randint(100, 99999), tag, path, words,
                                                rng.randint(0, 999), rng.randint(0, 99),
                                                " " + "=" * rng.randint(0, 40) if rng.random() < 0.3 else "")


def main():
    if sys.argv[1:2] != ["scroll"] and (sys.argv[1:2] != ["still"] or len(sys.argv) != 4):
        sys.exit(__doc__)
    rng = random.Random(7)
    out = sys.stdout
    if sys.argv[1] == "still":
        count, title = int(sys.argv[2]), sys.argv[3]
        # No line feed after the last line: the screen must not scroll it away.
        out.write("\n".join(line(rng, n) for n in range(count)))
        out.write("\033]2;%s\007" % title)
        out.flush()
        signal.pause()
        return
    n = 0
    while True:
        for _ in range(3):
            out.write(line(rng, n) + "\n")
            n += 1
        out.flush()
        time.sleep(1 / 30)


if __name__ == "__main__":
    try:
        main()
    except (BrokenPipeError, KeyboardInterrupt):
        pass
