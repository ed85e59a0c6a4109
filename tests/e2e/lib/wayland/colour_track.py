#!/usr/bin/python3
"""Where a colour lies in each frame of a movie.

usage: colour_track.py [--count] MOVIE RRGGBB [TOLERANCE]

Decodes every frame (reduced to 480 pixels wide) and prints one line per
frame: the centre "x,y" of the pixels within TOLERANCE (default 48) of the
colour on every channel, in the frame's own pixels scaled back to the movie's
size, or "-" when no pixel matches; with --count, "x,y N" with the number N
of such pixels in the reduced frame. The first line is "WIDTHxHEIGHT FRAMES".
"""
import json
import subprocess
import sys

import numpy


def main():
    args = sys.argv[1:]
    count = args[:1] == ["--count"]
    if count:
        args = args[1:]
    movie, colour = args[0], args[1]
    tolerance = int(args[2]) if len(args) > 2 else 48
    want = numpy.array([int(colour[i:i + 2], 16) for i in (0, 2, 4)], dtype=numpy.int16)
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
         "-of", "json", movie], check=True, capture_output=True).stdout)["streams"][0]
    width, height = probe["width"], probe["height"]
    small_w = 480
    small_h = max(2, round(height * small_w / width / 2) * 2)
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", movie, "-vf", "scale=%d:%d:flags=neighbor" % (small_w, small_h),
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
    frames = numpy.frombuffer(raw, dtype=numpy.uint8).reshape(-1, small_h, small_w, 3).astype(numpy.int16)
    print("%dx%d %d" % (width, height, len(frames)))
    for frame in frames:
        near = (numpy.abs(frame - want) <= tolerance).all(axis=2)
        ys, xs = numpy.nonzero(near)
        if len(xs) == 0:
            print("-")
        else:
            place = "%d,%d" % (round(xs.mean() * width / small_w), round(ys.mean() * height / small_h))
            print("%s %d" % (place, len(xs)) if count else place)


if __name__ == "__main__":
    main()
