#!/usr/bin/python3
"""Counts the clicks in a steady tone: phase jumps and inserted silences.

usage: tone_clicks.py FILE FREQ [--raw CHANNELS] [--skip S] [--tail S]

FILE is a movie's first audio track (decoded by ffmpeg), or with --raw
interleaved 32-bit float samples at 48 kHz of CHANNELS channels (a `parec`
recording). The first channel is read. Only the stretch where the tone
plays counts, less --skip seconds (0.05) after its start and --tail seconds
(0.05) before its end: its onset and its end are no clicks.

A steady sine has nothing above a few times its frequency; a phase jump or a
run of inserted silence is a step in the wave, which is broadband. So the
tone is taken out by a high-pass filter well above it, and what stays above
a tenth of the tone's amplitude is a click; clicks closer than 5 ms are one.
Prints "clicks N at S.SSS S.SSS ..." (seconds into the file).
"""
import argparse
import subprocess
import sys

import numpy as np

RATE = 48000


def samples(args):
    if args.raw:
        pcm = np.fromfile(args.file, dtype="<f4")
        return pcm[: len(pcm) // args.raw * args.raw].reshape(-1, args.raw)[:, 0].astype(np.float64)
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", args.file, "-map", "0:a:0", "-ac", "1", "-ar", str(RATE),
                          "-f", "f32le", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(out, dtype="<f4").astype(np.float64)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("file")
    p.add_argument("freq", type=float)
    p.add_argument("--raw", type=int, default=0)
    p.add_argument("--skip", type=float, default=0.05)
    p.add_argument("--tail", type=float, default=0.05)
    args = p.parse_args()
    x = samples(args)
    if len(x) < RATE // 10:
        sys.exit("too short: %d samples" % len(x))

    # Where the tone plays: the 10 ms envelope above half its peak.
    window = RATE // 100
    envelope = np.sqrt(np.convolve(x * x, np.ones(window) / window, mode="same"))
    amplitude = envelope.max() * np.sqrt(2)
    if amplitude < 0.05:
        sys.exit("no tone (peak amplitude %.3f)" % amplitude)
    playing = np.flatnonzero(envelope > envelope.max() / 2)
    first = playing[0] + int(args.skip * RATE)
    last = playing[-1] - int(args.tail * RATE)
    # A gap inside the tone is no end of it: inserted silence is what is
    # looked for.
    if last - first < RATE // 10:
        sys.exit("the tone plays only %.3f s" % ((last - first) / RATE))

    # High-pass at 8 × the tone, by FFT over the whole file.
    spectrum = np.fft.rfft(x)
    freqs = np.fft.rfftfreq(len(x), 1 / RATE)
    spectrum[freqs < 8 * args.freq] = 0
    high = np.fft.irfft(spectrum, n=len(x))
    loud = np.flatnonzero(np.abs(high[first:last]) > amplitude / 10) + first
    clicks = []
    for i in loud:
        if not clicks or i - clicks[-1][-1] > RATE // 200:
            clicks.append([i])
        else:
            clicks[-1].append(i)
    print("clicks %d at %s" % (len(clicks), " ".join("%.3f" % (c[0] / RATE) for c in clicks[:30])))


if __name__ == "__main__":
    main()
