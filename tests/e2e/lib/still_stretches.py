#!/usr/bin/python3
"""Finds the still stretches of a take that its reference recording lacks.

usage: still_stretches.py TAKE.mp4 TAKE_START REF.mp4 REF_START

TAKE_START and REF_START are the wall-clock times (seconds since the epoch)
at which each movie's time line begins. Both movies go through ffmpeg's
freezedetect (noise -50 dB, at least 0.5 s); a still stretch that runs to
the end of a movie has no end line and ends at the movie's end. Each still
stretch of the take, placed on the reference's time line, is excused where
the reference holds still too (the scene itself stalled), widened by a
tolerance for the two start times. Prints every stretch; exits 1 when a part
of at least 0.5 s of some stretch of the take is not excused.
"""
import re
import subprocess
import sys

NOISE = "-50dB"
SHORTEST = 0.5  # seconds
TOLERANCE = 0.3  # seconds, either side of a stretch of the reference


def duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True).stdout
    return float(out.strip())


def still_stretches(path):
    run = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-i", path, "-map", "0:v", "-vf",
                          "freezedetect=n=%s:d=%s" % (NOISE, SHORTEST), "-f", "null", "-"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("still_stretches: ffmpeg could not read %s: %s" % (path, run.stderr[-500:]))
    stretches = []
    for key, value in re.findall(r"lavfi\.freezedetect\.(freeze_start|freeze_end): ([0-9.]+)", run.stderr):
        if key == "freeze_start":
            stretches.append([float(value), None])
        elif stretches and stretches[-1][1] is None:
            stretches[-1][1] = float(value)
    end = duration(path)
    return [(s, e if e is not None else end) for s, e in stretches], end


def uncovered(stretch, covers):
    """The parts of stretch that no cover reaches, as (start, end) pairs."""
    parts = [stretch]
    for cs, ce in covers:
        parts = [piece for s, e in parts
                 for piece in ((s, min(e, cs)), (max(s, ce), e)) if piece[1] > piece[0]]
    return parts


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    take, take_start, ref, ref_start = sys.argv[1], float(sys.argv[2]), sys.argv[3], float(sys.argv[4])
    shift = take_start - ref_start  # a take time plus shift is the reference's time
    take_still, take_end = still_stretches(take)
    ref_still, ref_end = still_stretches(ref)
    if take_end + shift > ref_end + TOLERANCE or shift < -TOLERANCE:
        sys.exit("still_stretches: the reference (%.2f s, from %.2f s before the take) does not cover the take "
                 "(%.2f s)" % (ref_end, shift, take_end))
    covers = [(s - shift - TOLERANCE, e - shift + TOLERANCE) for s, e in ref_still]
    print("  reference still: %s" % (", ".join("%.2f-%.2f s" % (s - shift, e - shift) for s, e in ref_still)
                                     or "never"))
    bad = 0
    for s, e in take_still:
        left = [(a, b) for a, b in uncovered((s, e), covers) if b - a >= SHORTEST]
        to_end = " (to the end)" if e >= take_end else ""
        verdict = "not in the reference" if left else "the reference too"
        print("  take still %.2f-%.2f s of %.2f s%s: %s" % (s, e, take_end, to_end, verdict))
        bad += bool(left)
    if not take_still:
        print("  take never still (%.2f s)" % take_end)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
