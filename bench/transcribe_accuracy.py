#!/usr/bin/env python3
"""Runs and scores bench/transcribe_accuracy.sh's recordings.

Word error rate is the word-level edit distance (substitutions, insertions,
deletions) between what was heard and the sentences, over the reference's
word count. Every transcript is kept beside its recording (*.heard).
"""
import argparse
import concurrent.futures
import json
import os
import pathlib
import subprocess
import sys
import wave

SIDES = {
    # side: (recording format, file read, recogniser)
    ("helper", "wav"): ("{noise}.wav", "helper"),
    ("cli", "wav"): ("{noise}.wav", "cli"),
    ("helper", "m4a"): ("{noise}.m4a", "helper"),
    ("cli", "m4a"): ("{noise}.m4a.wav", "cli"),
    ("helper via ffmpeg", "m4a"): ("{noise}.m4a.wav", "helper"),
}


def errors(reference, heard):
    """Word-level edit distance."""
    d = list(range(len(heard) + 1))
    for i in range(1, len(reference) + 1):
        prev, d[0] = d[:], i
        for j in range(1, len(heard) + 1):
            d[j] = min(prev[j] + 1, d[j - 1] + 1, prev[j - 1] + (reference[i - 1] != heard[j - 1]))
    return d[len(heard)]


def seconds(path):
    with wave.open(str(path)) as w:
        return w.getnframes() / w.getframerate()


def run(args, side, recogniser, path):
    out = path.parent / f"{path.name}.{side.replace(' ', '-')}.heard"
    if recogniser == "helper":
        command = [args.helper, "transcribe", str(path)]
    else:
        command = ["pocketsphinx_continuous", "-infile", str(path)] + args.cli_args.split()
    with open(out, "wb") as stdout:
        p = subprocess.Popen(command, stdout=stdout, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} exited {p.returncode}")
    text = out.read_text()
    if recogniser == "helper":
        text = json.loads(text.splitlines()[-1])["text"]
    return text.lower().split(), usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--halves", nargs="+", default=["tuning", "heldout"])
    parser.add_argument("--cli-args", default="", help="extra pocketsphinx_continuous options")
    parser.add_argument("--sides", default=",".join(dict.fromkeys(s for s, _ in SIDES)),
                        help="which of them to run, comma-separated")
    args = parser.parse_args()
    bench = pathlib.Path(__file__).resolve().parent
    work = pathlib.Path(args.work)

    runs = []
    for half in args.halves:
        reference = (bench / "speech" / f"{half}.txt").read_text().split()
        for speed_dir in sorted(work.glob(f"{half}/*/*")):
            voice, speed = speed_dir.parent.name, speed_dir.name
            for noise in ("clean", "noise"):
                for (side, fmt), (name, recogniser) in SIDES.items():
                    if side not in args.sides.split(","):
                        continue
                    path = speed_dir / name.format(noise=noise)
                    runs.append((dict(half=half, voice=voice, speed=speed, noise=noise, side=side, format=fmt,
                                      words=len(reference), audio=seconds(speed_dir / f"{noise}.wav")),
                                 reference, recogniser, path))
    if not runs:
        sys.exit("no recordings in " + args.work)

    rows = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(run, args, r[0]["side"], r[2], r[3]): r for r in runs}
        for future in concurrent.futures.as_completed(futures):
            row, reference, _, _ = futures[future]
            heard, cpu = future.result()
            rows.append(dict(row, errors=errors(reference, heard), cpu=cpu))
    with open(work / "results.json", "w") as f:
        json.dump(rows, f, indent=1)
    report(rows, args.halves, [s for s in dict.fromkeys(s for s, _ in SIDES) if s in args.sides.split(",")])


def total(rows, **match):
    chosen = [r for r in rows if all(r[k] == v for k, v in match.items())]
    return sum(r["errors"] for r in chosen), sum(r["words"] for r in chosen)


def cell(rows, **match):
    e, n = total(rows, **match)
    return f"{e:4d}/{n:<5d}{100 * e / n:5.1f} %" if n else "-"


def report(rows, halves, sides):
    voices = sorted({r["voice"] for r in rows})
    width = 20
    print(f"\nword errors / words  WER   (wav and m4a together; 'helper via ffmpeg' is m4a only)")
    for half in halves:
        print(f"\n{half} half")
        print(f"{'':16}" + "".join(f"{s:>{width}}" for s in sides))
        groups = [(v, dict(voice=v)) for v in voices]
        groups += [(f"{k}={v}", {k: v}) for k in ("format", "speed", "noise")
                   for v in sorted({r[k] for r in rows})]
        groups.append(("all", {}))
        for label, match in groups:
            print(f"{label:16}" + "".join(f"{cell(rows, half=half, side=s, **match):>{width}}" for s in sides))
    print("\nCPU time per second of audio (user + system, all runs)")
    for s in sides:
        chosen = [r for r in rows if r["side"] == s]
        print(f"  {s:18} {sum(r['cpu'] for r in chosen) / sum(r['audio'] for r in chosen):.3f}")

    print()
    for half in halves if {"helper", "cli"} <= set(sides) else []:
        for label, match in [(v, dict(voice=v)) for v in voices] + [("all", {})]:
            h, n = total(rows, half=half, side="helper", **match)
            c, _ = total(rows, half=half, side="cli", **match)
            print(f"{'met   ' if h <= c else 'MISSED'} {half:8} {label:14} helper {h:3d} errors, command line {c:3d} "
                  f"(of {n})")


if __name__ == "__main__":
    main()
