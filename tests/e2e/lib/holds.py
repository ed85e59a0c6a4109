#!/usr/bin/python3
"""Counts the new pictures and the holds of recordings over one stretch of time.

usage: holds.py [--check] [--span S] NAME=MOVIE@START ...

START is the wall-clock time (seconds since the epoch) at which MOVIE's time
line begins. Every movie is measured over the same stretch of wall-clock
time: from 1 s after the latest START, for S seconds (default: as long as
the shortest movie allows, less 1 s at its end). A frame shows a new
picture when it differs from the frame before it (on a 160x90 grey copy:
at least MIN_PIXELS pixels by more than LEVEL, above a lossy codec's
noise); a hold is a run of frames after a new picture that show none.

Prints one line per movie: new pictures, longest hold (frames), holds of
HOLD_LIMIT frames or more. With --check the first movie is the recording
and the second its lossless reference, and it exits 1 unless the recording
has at most LONG_SLACK more holds of HOLD_LIMIT or more frames than the
reference, a longest hold at most SLACK frames over the reference's, and at
least SHARE of its new pictures; it exits 2 without
judging when the reference itself holds longer than HOLD_LIMIT frames (the
machine left the scene or the grab no pace of its own: no recording could
show it moving).
"""
import argparse
import subprocess
import sys

import numpy as np

W, H = 160, 90
LEVEL = 12
MIN_PIXELS = 4
HOLD_LIMIT = 8
SLACK = 3
# A capture thread starved on a busy machine can miss a picture or two that
# the grab beside it caught: a hold or two just past the limit.
LONG_SLACK = 2
SHARE = 0.9


def frames(path):
    """(pts in s, grey picture) of every frame, in order."""
    times = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "frame=pts_time", "-of", "csv=p=0", path],
                           check=True, capture_output=True, text=True).stdout.split()
    times = [t.split(",")[0] for t in times]
    raw = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:v:0",
                          "-vf", "scale=%d:%d:flags=area,format=gray" % (W, H), "-fps_mode", "passthrough",
                          "-f", "rawvideo", "-"], check=True, capture_output=True).stdout
    pictures = np.frombuffer(raw, np.uint8).reshape(-1, H, W)
    count = min(len(times), len(pictures))
    return [float(t) for t in times[:count]], pictures[:count]


def measure(path, start, begin, end):
    times, pictures = frames(path)
    new, hold, longest, long_holds = 0, 0, 0, 0
    previous = None
    for t, picture in zip(times, pictures):
        wall = start + t
        if wall >= begin and wall < end and previous is not None:
            changed = np.count_nonzero(np.abs(picture.astype(np.int16) - previous) > LEVEL) >= MIN_PIXELS
            if changed:
                new += 1
                long_holds += hold >= HOLD_LIMIT
                hold = 0
            else:
                hold += 1
                longest = max(longest, hold)
        previous = picture
    long_holds += hold >= HOLD_LIMIT
    return new, longest, long_holds


def duration(path):
    # The container's: a Matroska stream has none of its own.
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         check=True, capture_output=True, text=True).stdout
    return float(out.strip())


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--span", type=float)
    parser.add_argument("movies", nargs="+")
    args = parser.parse_args()
    movies = []
    for item in args.movies:
        name, _, rest = item.partition("=")
        path, _, start = rest.rpartition("@")
        movies.append((name, path, float(start)))
    begin = max(start for _, _, start in movies) + 1
    end = min(start + duration(path) for _, path, start in movies) - 1
    if args.span:
        end = min(end, begin + args.span)
    if end <= begin:
        sys.exit("holds: the movies share no stretch of time")
    results = []
    for name, path, start in movies:
        new, longest, long_holds = measure(path, start, begin, end)
        results.append((new, longest, long_holds))
        print("%-10s new pictures %4d in %.1f s, longest hold %3d frames, holds of %d+ frames %d"
              % (name, new, end - begin, longest, HOLD_LIMIT, long_holds))
    if not args.check:
        return
    (new, longest, long_holds), (ref_new, ref_longest, ref_long_holds) = results[0], results[1]
    if ref_longest > HOLD_LIMIT:
        print("holds: the scene stood still in %s; not judged" % movies[1][0])
        sys.exit(2)
    ok = long_holds <= ref_long_holds + LONG_SLACK and longest <= ref_longest + SLACK and new >= SHARE * ref_new
    if not ok:
        print("holds: %s holds too long or shows too few new pictures against %s" % (movies[0][0], movies[1][0]))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
