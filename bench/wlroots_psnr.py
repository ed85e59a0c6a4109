#!/usr/bin/python3
"""PSNR of a recording of the moving client against the scene itself.

usage: wlroots_psnr.py MOVIE_OR_PNG [BG BAR]

The scene is tests/e2e/lib/wayland/moving_client.py full screen: a flat
background (BG, default ffee00) with a vertical bar of BAR (default 0022ff),
1/24 of the width wide, somewhere across it. A lossless grab of it (grim's
picture) is exactly that picture with the bar where it was; so each frame is
compared with the scene drawn with the bar where the frame shows it (its
left edge found in the middle row, then the best of the places within three
pixels, as chroma blurs the edges), which makes every frame its own lossless
reference, however the recorders' frames fall in time. Prints
"FRAMES MEDIAN_DB WORST_DB" over RGB (frames without a bar are not counted;
a frame equal to its reference counts as 99 dB).
"""
import json
import math
import statistics
import subprocess
import sys

import numpy


def colour(text):
    return numpy.array([int(text[i:i + 2], 16) for i in (0, 2, 4)], dtype=numpy.uint8)


def main():
    path = sys.argv[1]
    bg = colour(sys.argv[2] if len(sys.argv) > 2 else "ffee00")
    bar = colour(sys.argv[3] if len(sys.argv) > 3 else "0022ff")
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "json",
         path], check=True, capture_output=True).stdout)["streams"][0]
    w, h = probe["width"], probe["height"]
    bar_w = max(w // 24, 8)
    size = w * h * 3
    decoder = subprocess.Popen(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                               stdout=subprocess.PIPE)
    scores = []
    bg16, bar16 = bg.astype(numpy.int32), bar.astype(numpy.int32)
    while True:
        raw = decoder.stdout.read(size)
        if len(raw) < size:
            break
        frame = numpy.frombuffer(raw, dtype=numpy.uint8).reshape(h, w, 3).astype(numpy.int32)
        row = frame[h // 2]
        near = (numpy.abs(row - bar16) <= 64).all(axis=1)
        xs = numpy.nonzero(near)[0]
        if len(xs) == 0:
            continue
        # Each column's squared error against the background and against the
        # bar; the bar's left edge is where the frame shows it, give or take
        # the pixels that its edges' chroma blurs (the best of those places).
        against_bg = ((frame - bg16) ** 2).sum(axis=(0, 2)).astype(numpy.float64)
        against_bar = ((frame - bar16) ** 2).sum(axis=(0, 2)).astype(numpy.float64)
        gain = numpy.concatenate(([0.0], numpy.cumsum(against_bar - against_bg)))
        guess = int(xs[0]) if xs[0] > 0 else int(xs[-1]) + 1 - bar_w
        best = None
        for left in range(guess - 3, guess + 4):
            a, b = min(max(left, 0), w), min(max(left + bar_w, 0), w)
            total = against_bg.sum() + gain[b] - gain[a]
            best = total if best is None else min(best, total)
        mse = best / (w * h * 3)
        scores.append(99.0 if mse == 0 else min(99.0, 10 * math.log10(255 ** 2 / mse)))
    decoder.wait()
    if not scores:
        print("0 nan nan")
        return
    print("%d %.2f %.2f" % (len(scores), statistics.median(scores), min(scores)))


if __name__ == "__main__":
    main()
