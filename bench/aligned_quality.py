#!/usr/bin/python3
"""What a recording of a screen cast shows, against a lossless recording of
the same cast made beside it.

usage: aligned_quality.py REFERENCE MOVIE

REFERENCE holds every picture the cast delivered, losslessly, in order (its
time stamps are not used), from a consumer of the same PipeWire node as the
recorder's; MOVIE is the lossy recording. The reference joins the cast a
little after the recorder and may leave it a little before, so the movie's
first LEAD_S and last TAIL_S seconds are left out. Each movie frame is
matched with the reference picture it shows: of all the ways to pair frames
with pictures in order (a later frame never with an earlier picture), the
one nearest in content over all frames, compared on a coarse grid. Prints
one line:

  PSNR_MEAN PSNR_P5 UNMATCHED NEW_PER_S DELIVERED_PER_S LONGEST_STILL_MS STILLS

PSNR in dB over R, G and B at full size (the movie decoded as BT.709 video
range; per frame, capped at 60 dB; mean and 5th percentile over frames);
UNMATCHED: the share of frames whose picture the reference lacks (under
25 dB on the coarse grid: on a loaded machine the reference's consumer
misses a picture now and then), left out of the PSNR; NEW_PER_S: frames per
second of movie that differ from the frame before beyond encoding noise;
DELIVERED_PER_S: distinct reference pictures between the first and last
matched, per second of movie (fewer than the cast sent when the reference
missed some); LONGEST_STILL_MS: the longest time one picture stayed in the
movie; STILLS: how often one stayed longer than 150 ms (on a scene that
moves all the time, each is a freeze).
"""
import json
import subprocess
import sys

import numpy

WIDTH, HEIGHT = 1920, 1080
STILL_MS = 150
MATCH_DB = 25
NEW_MSE = 20
LEAD_S, TAIL_S = 1.5, 0.5


def frames(path, matrix):
    """Yields full-size RGB frames of a file as they decode."""
    scale = 'scale=%d:%d' % (WIDTH, HEIGHT)
    if matrix:
        scale += ':in_color_matrix=bt709:in_range=tv'
    p = subprocess.Popen(['ffmpeg', '-v', 'fatal', '-i', path, '-vf', scale, '-vsync', 'passthrough', '-f', 'rawvideo',
                          '-pix_fmt', 'rgb24', '-'], stdout=subprocess.PIPE)
    size = WIDTH * HEIGHT * 3
    try:
        while True:
            data = p.stdout.read(size)
            if len(data) < size:
                break
            yield numpy.frombuffer(data, dtype=numpy.uint8).reshape(HEIGHT, WIDTH, 3)
    finally:
        p.stdout.close()
        p.wait()


def times(path):
    out = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries',
                          'frame=pts_time,best_effort_timestamp_time', '-of', 'json', path], check=True,
                         capture_output=True, text=True).stdout
    return [float(f.get('pts_time', f.get('best_effort_timestamp_time'))) for f in json.loads(out)['frames']]


def coarse(path, matrix):
    return numpy.array([f[::8, ::8, :].reshape(-1) for f in frames(path, matrix)], dtype=numpy.float32)


def align(movie, reference):
    """The picture of each movie frame: in order, least total distance."""
    distance = ((movie * movie).sum(1)[:, None] + (reference * reference).sum(1)[None, :] -
                2 * movie @ reference.T)
    total = numpy.empty_like(distance)
    choice = numpy.zeros(distance.shape, dtype=numpy.int64)
    total[0] = distance[0]
    for i in range(1, len(movie)):
        # The best earlier path ending at or before each picture.
        best = numpy.minimum.accumulate(total[i - 1])
        where = numpy.arange(len(reference))
        at = numpy.where(total[i - 1] == best, where, 0)
        choice[i] = numpy.maximum.accumulate(at)
        total[i] = distance[i] + best
    matched = [int(numpy.argmin(total[-1]))]
    for i in range(len(movie) - 1, 0, -1):
        matched.append(int(choice[i][matched[-1]]))
    return matched[::-1]


def main():
    reference_path, movie_path = sys.argv[1:3]
    stamps = times(movie_path)
    keep = [i for i, t in enumerate(stamps) if stamps[0] + LEAD_S <= t <= stamps[-1] - TAIL_S]
    if len(keep) < 2:
        sys.exit('aligned_quality: the movie is too short')
    skip = keep[0]
    stamps = stamps[skip:keep[-1] + 1]
    reference_small = coarse(reference_path, matrix=False)
    movie_small = coarse(movie_path, matrix=True)[skip:keep[-1] + 1]
    matched = align(movie_small, reference_small)
    coarse_mse = [float(numpy.square(movie_small[i] - reference_small[j]).mean()) for i, j in enumerate(matched)]
    psnrs = []
    pictures = frames(reference_path, matrix=False)
    at, picture = -1, None
    for i, frame in enumerate(frames(movie_path, matrix=True)):
        i -= skip
        if i < 0:
            continue
        if i >= len(matched):
            break
        while at < matched[i]:
            picture, at = next(pictures), at + 1
        if coarse_mse[i] > 255.0 ** 2 / 10 ** (MATCH_DB / 10):
            continue
        mse = numpy.square(picture.astype(numpy.int16) - frame, dtype=numpy.int32).mean()
        psnrs.append(60.0 if mse == 0 else min(60.0, 10 * numpy.log10(255.0 ** 2 / mse)))
    pictures.close()
    n = len(matched)
    if not psnrs:
        sys.exit('aligned_quality: no frame shows a picture of the reference')
    span = stamps[n - 1] - stamps[0] + (stamps[n - 1] - stamps[0]) / max(1, n - 1)
    # Distinct pictures of the reference: a repeated buffer is one picture.
    first, last = matched[0], matched[n - 1]
    distinct = 1 + sum(1 for j in range(first + 1, last + 1)
                       if numpy.abs(reference_small[j] - reference_small[j - 1]).max() > 0)
    # A new picture: a frame that differs from the frame before by more than
    # encoding noise (a repeat decodes to the same picture).
    new = [0] + [i for i in range(1, n) if numpy.square(movie_small[i] - movie_small[i - 1]).mean() > NEW_MSE]
    shown = len(new)
    longest, stills = 0.0, 0
    for start, end in zip(new, new[1:] + [n]):
        length = ((stamps[end] if end < n else stamps[n - 1] + span / n) - stamps[start]) * 1000
        longest = max(longest, length)
        stills += length > STILL_MS
    print('%.2f %.2f %.3f %.1f %.1f %.0f %d' % (numpy.mean(psnrs), numpy.percentile(psnrs, 5), 1 - len(psnrs) / n,
                                                shown / span, distinct / span, longest, stills))


if __name__ == '__main__':
    main()
