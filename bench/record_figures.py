#!/usr/bin/python3
"""What the user gets from each run of bench/record_vs_ffmpeg.sh, and for what.

usage: record_figures.py MANIFEST [--fps N] [--jobs N]

MANIFEST has one tab-separated line per run, written by the benchmark:
  scene round recorder movie reference reference_log recorder_log first_frame_s
  duration_ms time_file start_ms threads_file
where first_frame_s is the wall-clock time (s since the epoch) of the
recording's first frame ("-" when recorder_log says it, as ffmpeg's input
line "start: ..."), duration_ms what the recording should last, time_file
the output of /usr/bin/time -f '%U %S %M', and start_ms the time from the
configuration line to the "started" line ("-" for ffmpeg), and threads_file
the CPU ticks of each of the helper's threads by the end of the take (name,
tab, ticks; missing for ffmpeg). A line
"still <ms> <ms> ..." gives the start times of the still-screen takes.

For each run it measures, against the lossless reference capture made at the
same time: the frames and the video stream's bits per second (ffprobe),
frozen seconds (freezedetect, n=-50dB, d=0.5; a freeze that lasts to the end
counts to the end of the file), and the PSNR over RGB. Each recording is
decoded to RGB with the matrix and range its tags say (untagged is BT.601
video range, as ffmpeg's own recordings are). Each frame is compared with the
best of the reference frames taken within 3 frames of the time it shows
(picked on every 8th pixel, measured on all of them); the run's PSNR is the
mean of its frames' PSNRs. A frame that matches none of them (a repeated or
stale picture) counts with its low PSNR: the user sees it.

The recorders are "helper", "ffmpeg" (x264's default preset: the one the aims
are measured against) and "ffmpeg-fast" (the helper's preset, as the older
figures were). The scene "listing" is still text: it does not move, so its
freezes are no fault, and its aims are sharpness (PSNR at least ffmpeg's) and
the CPU of an idle screen (at most a tenth of ffmpeg's).

A run whose recording froze for longer than its reference is FROZEN. One whose
reference froze too, or caught fewer than 90 % of the frames over the
recording's stretch, is STALLED: the scene or the reference could not keep up,
and the pictures cannot be judged. Neither is counted in the medians.
"""
import argparse
import math
import os
import re
import statistics
import subprocess
from concurrent.futures import ProcessPoolExecutor

import numpy as np

FREEZE = "freezedetect=n=-50dB:d=0.5"
NEIGHBOURS = 3  # reference frames either side of the expected one
STEP = 8  # every STEP-th pixel picks the best match
# Equal quality: the helper's PSNR at most this far below ffmpeg's.
EQUAL_DB = 0.5
RECORDERS = ("helper", "ffmpeg", "ffmpeg-fast")
STILL = "listing"  # the scene that does not move
MATRICES = {"bt709": "bt709", "bt470bg": "bt470", "smpte170m": "smpte170m", "fcc": "fcc",
            "smpte240m": "smpte240m", "bt2020nc": "bt2020", "bt2020c": "bt2020"}


def probe(path):
    """The video stream's size, colour tags and packets (pts in s, bytes)."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height,color_space,color_range:packet=pts_time,size",
                          "-of", "compact=p=1:nk=0", path], check=True, capture_output=True, text=True).stdout
    stream, packets = {}, []
    for line in out.splitlines():
        kind, _, rest = line.partition("|")
        fields = dict(f.split("=", 1) for f in rest.split("|") if "=" in f)
        if kind == "stream":
            stream = fields
        elif kind == "packet":
            pts = fields.get("pts_time", "N/A")
            packets.append((float(pts) if pts != "N/A" else math.nan, int(fields["size"])))
    packets.sort()  # presentation order: the recordings here have no B-frames, but be safe
    return stream, packets


def to_rgb(stream):
    """The filter that turns a decoded picture into RGB the way its tags say."""
    space = stream.get("color_space", "unknown")
    if space in ("gbr", "rgb"):
        return "format=rgb24"
    matrix = MATRICES.get(space, "bt601")
    full = stream.get("color_range") == "pc"
    return ("scale=in_color_matrix=%s:in_range=%s:out_range=pc:flags=accurate_rnd+full_chroma_int+bitexact,"
            "format=rgb24" % (matrix, "pc" if full else "tv"))


class Frames:
    """Decodes a movie to RGB frames, in order, noting its freezes on the way."""

    def __init__(self, path, stream, log):
        self.size = int(stream["width"]) * int(stream["height"]) * 3
        self.shape = (int(stream["height"]), int(stream["width"]), 3)
        self.log = log
        self.proc = subprocess.Popen(
            ["ffmpeg", "-hide_banner", "-nostats", "-nostdin", "-loglevel", "info", "-i", path, "-map", "0:v:0",
             "-vf", FREEZE + "," + to_rgb(stream), "-fps_mode", "passthrough", "-f", "rawvideo", "-"],
            stdout=subprocess.PIPE, stderr=open(log, "w"))

    def next(self):
        data = self.proc.stdout.read(self.size)
        if len(data) < self.size:
            return None
        return np.frombuffer(data, np.uint8).reshape(self.shape)

    def close(self):
        self.proc.stdout.close()
        self.proc.wait()

    def freezes(self, end):
        """[(start, end)] in the movie's own time; an open freeze lasts to `end`."""
        text = open(self.log).read()
        spans, start = [], None
        for key, value in re.findall(r"lavfi\.freezedetect\.freeze_(start|duration): ([0-9.]+)", text):
            if key == "start":
                start = float(value)
            elif start is not None:
                spans.append((start, start + float(value)))
                start = None
        if start is not None:
            spans.append((start, max(end, start)))
        return spans


def squared_error(a, b):
    d = np.subtract(a, b, dtype=np.int16).ravel()
    return int(np.einsum("i,i->", d, d, dtype=np.int64))


def analyse(run, fps):
    stream, packets = probe(run["movie"])
    ref_stream, ref_packets = probe(run["reference"])
    frames = len(packets)
    bits = 8 * sum(size for _, size in packets)
    result = {"frames": frames, "bitrate": bits * fps / frames if frames else 0.0}
    first_pts = packets[0][0] if packets else 0.0
    ref_pts = np.array([p for p, _ in ref_packets])
    # Where each recorded frame falls in the reference: both start on the
    # wall clock, and their timestamps count from there.
    offset = run["first_frame_s"] - run["reference_start_s"]
    times = [pts - first_pts for pts, _ in packets]
    rec = Frames(run["movie"], stream, run["movie"] + ".decode.log")
    ref = Frames(run["reference"], ref_stream, run["reference"] + ".decode.log")
    held = {}  # reference frames still needed, by index
    decoded = 0
    total = 0.0
    count = 0
    for i in range(frames):
        picture = rec.next()
        if picture is None:
            break
        expected = int(np.argmin(np.abs(ref_pts - (offset + times[i]))))
        lo, hi = max(0, expected - NEIGHBOURS), min(len(ref_pts) - 1, expected + NEIGHBOURS)
        while decoded <= hi:
            frame = ref.next()
            if frame is None:
                hi = decoded - 1
                break
            held[decoded] = frame
            decoded += 1
        for j in [j for j in held if j < lo]:
            del held[j]
        candidates = [j for j in range(lo, hi + 1) if j in held]
        if not candidates:
            continue
        sample = picture[STEP // 2::STEP, STEP // 2::STEP]
        rough = sorted((squared_error(sample, held[j][STEP // 2::STEP, STEP // 2::STEP]), j) for j in candidates)
        # Sampled pixels rank the candidates; a close second is measured too.
        close = [j for e, j in rough[:2] if e <= rough[0][0] * 1.2]
        error = min(squared_error(picture, held[j]) for j in close)
        frame_psnr = psnr(error / picture.size)
        total += frame_psnr
        count += 1
    # To the end, so that freezedetect sees the whole reference.
    while ref.next() is not None:
        pass
    rec.close()
    ref.close()
    result["psnr"] = total / count if count else math.nan
    end = frames / fps
    result["frozen"] = sum(e - s for s, e in rec.freezes(first_pts + end))
    # The reference's own freezes over the stretch the recording covers.
    ref_end = (ref_pts[-1] + 1 / fps) if len(ref_pts) else 0.0
    window = (offset, offset + end)
    result["ref_frozen"] = sum(max(0.0, min(e, window[1]) - max(s, window[0])) for s, e in ref.freezes(ref_end))
    caught = int(np.count_nonzero((ref_pts >= window[0]) & (ref_pts < window[1])))
    result["ref_share"] = caught / frames if frames else 0.0
    return result


def measure(run, fps):
    try:
        if not run.get("failed"):
            run.update(analyse(run, fps))
    except Exception as error:  # one broken run must not hide the others
        run["failed"] = str(error)
    run["round"] = int(run["round"])
    run["expected"] = round(run["duration_ms"] * fps / 1000)
    return run


def psnr(mse):
    # Identical pictures: capped, so that a mean stays finite.
    return min(10 * math.log10(255 * 255 / mse), 100.0) if mse > 0 else 100.0


def wall_start(log):
    """The wall-clock time of an x11grab capture's first frame, from its log."""
    match = re.search(r"Input #0, x11grab.*?start: ([0-9.]+)", open(log).read(), re.S)
    if not match:
        raise RuntimeError("no start time in " + log)
    return float(match.group(1))


def read_manifest(path):
    runs, stills = [], []
    names = ("scene round recorder movie reference reference_log recorder_log first_frame_s duration_ms "
             "time_file start_ms threads_file").split()
    for line in open(path):
        fields = line.rstrip("\n").split("\t")
        if fields[0] == "still":
            stills += [float(v) for v in fields[1:] if v]
            continue
        run = dict(zip(names, fields))
        run["duration_ms"] = float(run["duration_ms"])
        run["start_ms"] = None if run["start_ms"] == "-" else float(run["start_ms"])
        try:
            user, system, kib = open(run["time_file"]).read().split()[-3:]
            run["cpu"] = (float(user) + float(system)) / (run["duration_ms"] / 1000)
            run["peak_mb"] = float(kib) / 1024
            run["reference_start_s"] = wall_start(run["reference_log"])
            run["first_frame_s"] = (wall_start(run["recorder_log"]) if run["first_frame_s"] == "-"
                                    else float(run["first_frame_s"]))
        except (OSError, ValueError, RuntimeError) as error:
            run["failed"] = "no recording (%s)" % error
        run["threads"] = thread_shares(run.get("threads_file"), run["duration_ms"])
        runs.append(run)
    return runs, stills


def thread_shares(path, duration_ms):
    """CPU seconds per recorded second by thread name (threads of one name summed)."""
    shares = {}
    try:
        lines = open(path).read().splitlines() if path and path != "-" else []
    except OSError:
        return shares
    tick = os.sysconf("SC_CLK_TCK")
    for line in lines:
        name, _, ticks = line.rpartition("\t")
        if name and ticks.isdigit() and duration_ms > 0:
            shares[name] = shares.get(name, 0.0) + int(ticks) / tick / (duration_ms / 1000)
    return shares


def status(run):
    if run.get("failed"):
        return "FAILED"
    if run["scene"] == STILL:
        return "clean"
    if run["frozen"] > run["ref_frozen"] + 0.5:
        return "FROZEN"
    if run["ref_frozen"] > 0 or run["ref_share"] < 0.9:
        return "STALLED"
    return "clean"


def run_line(run):
    start = "  start %4.0f ms" % run["start_ms"] if run["start_ms"] is not None else ""
    if run.get("failed"):
        return "%-5s %d %-6s FAILED: %s" % (run["scene"], run["round"], run["recorder"], run["failed"])
    return ("%-5s %d %-6s cpu %.3f s/s  peak %4.0f MB  %5.2f Mbit/s  %5.2f frames/s (%d of %d)  "
            "frozen %4.1f s (ref %.1f)  PSNR %5.2f dB%s  %s" % (
                run["scene"], run["round"], run["recorder"], run["cpu"], run["peak_mb"], run["bitrate"] / 1e6,
                run["frames"] / (run["duration_ms"] / 1000), run["frames"], run["expected"], run["frozen"],
                run["ref_frozen"], run["psnr"], start, status(run) if status(run) != "clean" else ""))


def median(runs, key):
    values = [r[key] for r in runs if r.get(key) is not None]
    return statistics.median(values) if values else math.nan


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("manifest")
    p.add_argument("--fps", type=int, default=30)
    p.add_argument("--jobs", type=int, default=4)
    a = p.parse_args()
    runs, stills = read_manifest(a.manifest)

    # Runs are measured side by side, each in a process of its own.
    with ProcessPoolExecutor(a.jobs) as pool:
        runs = list(pool.map(measure, runs, [a.fps] * len(runs)))

    for run in runs:
        print(run_line(run))

    print()
    print("medians of the clean runs (FROZEN, STALLED and FAILED runs left out):")
    verdicts = []
    for scene in dict.fromkeys(r["scene"] for r in runs):
        figures, faults = {}, {}
        for who in RECORDERS:
            mine = [r for r in runs if r["scene"] == scene and r["recorder"] == who]
            if not mine:
                faults[who] = "no run"
                continue
            clean = [r for r in mine if status(r) == "clean"]
            faults[who] = ", ".join("%d %s" % (n, s) for s, n in count_by(status(r) for r in mine).items()
                                    if s != "clean")
            if not clean:
                print("%-5s %-6s no clean run of %d (%s)" % (scene, who, len(mine), faults[who]))
                continue
            f = {k: median(clean, k) for k in ("cpu", "peak_mb", "bitrate", "psnr")}
            # A start is a start, whatever the take did afterwards.
            f["start_ms"] = median(mine, "start_ms")
            f["fps"] = statistics.median(r["frames"] / (r["duration_ms"] / 1000) for r in clean)
            # Every frame: no run froze, and each holds its duration's frames,
            # give or take 1 %: the shell reads "started" and writes "stop" a
            # little late on a busy machine, which shortens the duration it sees.
            f["every_frame"] = (not any(status(r) in ("FROZEN", "FAILED") for r in mine)
                                and all(abs(r["frames"] - r["expected"]) <= max(1, r["expected"] // 100)
                                        for r in clean))
            figures[who] = f
            start = "  start %4.0f ms" % f["start_ms"] if not math.isnan(f["start_ms"]) else ""
            print("%-5s %-6s cpu %.3f s/s  peak %4.0f MB  %5.2f Mbit/s  %5.2f frames/s  PSNR %5.2f dB%s  "
                  "(%d of %d runs%s)" % (scene, who, f["cpu"], f["peak_mb"], f["bitrate"] / 1e6, f["fps"], f["psnr"],
                                         start, len(clean), len(mine), "; " + faults[who] if faults[who] else ""))
        if "helper" in figures:
            split = thread_split([r for r in runs if r["scene"] == scene and r["recorder"] == "helper"
                                  and status(r) == "clean"])
            if split:
                print("%-5s helper by thread: %s" % (scene, split))
        for other in RECORDERS[1:]:
            if "helper" in figures and other in figures:
                h, f = figures["helper"], figures[other]
                print("%-5s helper/%-11s cpu %.2f  memory %.2f  bitrate %.2f  PSNR %+.2f dB" % (
                    scene, other, h["cpu"] / f["cpu"], h["peak_mb"] / f["peak_mb"], h["bitrate"] / f["bitrate"],
                    h["psnr"] - f["psnr"]))
        frozen = "" if not faults.get("helper") else ": " + faults["helper"]
        if "helper" in figures and "ffmpeg" in figures:
            h, f = figures["helper"], figures["ffmpeg"]
            cpu, mem, db = h["cpu"] / f["cpu"], h["peak_mb"] / f["peak_mb"], h["psnr"] - f["psnr"]
            if scene == STILL:
                verdicts.append("%-7s idle cpu %.2f (%s)  memory %.2f (%s)  sharpness %+.2f dB (%s)" % (
                    scene, cpu, yes(cpu <= 0.1), mem, yes(mem <= 0.25), db, yes(db >= 0)))
            else:
                verdicts.append("%-7s cpu %.2f (%s)  memory %.2f (%s)  quality %+.2f dB (%s)  every frame (%s%s)" % (
                    scene, cpu, yes(cpu <= 0.5), mem, yes(mem <= 0.25), db, yes(db >= -EQUAL_DB),
                    yes(h["every_frame"]), frozen))
        else:
            verdicts.append("%-7s NOT met: no clean pair to compare (helper: %s; ffmpeg: %s)" % (
                scene, faults.get("helper") or "clean", faults.get("ffmpeg") or "clean"))

    if stills:
        print("still screen: started after %.0f ms (median of %s ms)" % (
            statistics.median(stills), ", ".join("%.0f" % s for s in stills)))
    print()
    print("aim, against ffmpeg at x264's default preset: on 1080p30 moving content at equal quality (PSNR within"
          " %.1f dB), at most half of its CPU, a quarter of its memory, every frame; still text at least as sharp,"
          " at a tenth of its CPU; started within 100 ms on a still screen." % EQUAL_DB)
    for v in verdicts:
        print("  " + v)
    if stills:
        print("  still start %.0f ms (%s)" % (statistics.median(stills), yes(statistics.median(stills) <= 100)))


def thread_split(runs):
    """The median CPU seconds per second of each of the helper's threads, largest first."""
    names = dict.fromkeys(n for r in runs for n in r.get("threads", {}))
    shares = {n: statistics.median(r.get("threads", {}).get(n, 0.0) for r in runs) for n in names}
    return "  ".join("%s %.3f" % (n, v) for n, v in sorted(shares.items(), key=lambda kv: -kv[1]) if v >= 0.005)


def count_by(values):
    counts = {}
    for v in values:
        counts[v] = counts.get(v, 0) + 1
    return counts


def yes(ok):
    return "met" if ok else "NOT met"


if __name__ == "__main__":
    main()
