#!/usr/bin/python3
"""What a take holds, and a contact sheet of it.

usage: take_report.py HELPER TAKE_DIR OUTPUT_LINES SHEET.png

Prints the take's files, its frames, duration and tracks (ffprobe), the
helper's "stopped" line and the number of event lines of each type; writes
SHEET.png: six pictures of screen.mp4 side by side (three by two), made by the
helper's own `poster`, each labelled with its time, with every click drawn as
a red box on the picture of its moment.
"""
import collections
import json
import os
import struct
import subprocess
import sys
import tempfile

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
TILES = 6
TILE_WIDTH = 640


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format",
                          "-of", "json", path], capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def track_text(stream):
    tags = stream.get("tags", {})
    name = tags.get("title") or tags.get("handler_name") or ""
    if stream["codec_type"] == "video":
        what = "%s %dx%d, %s frames" % (stream["codec_name"], stream["width"], stream["height"],
                                         stream.get("nb_read_frames", "?"))
    else:
        what = "%s %d ch %s Hz" % (stream["codec_name"], stream.get("channels", 0), stream.get("sample_rate", "?"))
    return "%s %s%s, %.2f s" % (stream["codec_type"], what, " \"%s\"" % name if name else "",
                                float(stream.get("duration", 0)))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def escape(text):
    return text.replace("\\", "\\\\").replace(":", "\\:").replace("'", "\\'")


def contact_sheet(helper, screen, duration_ms, started, clicks, sheet):
    # Evenly spread moments; each click takes the nearest one still free, a
    # little after the press so that its effect is on the picture too.
    moments = [duration_ms * (i + 0.5) / TILES for i in range(TILES)]
    marks = [[] for _ in range(TILES)]
    taken = set()
    for click in clicks[:TILES]:
        free = [i for i in range(TILES) if i not in taken]
        slot = min(free, key=lambda i: abs(moments[i] - click["t"]))
        taken.add(slot)
        moments[slot] = min(click["t"] + 60, duration_ms - 1)
        marks[slot].append(click)
    order = sorted(range(TILES), key=lambda i: moments[i])
    region = started.get("region", {"x": 0, "y": 0})
    with tempfile.TemporaryDirectory() as work:
        for n, i in enumerate(order):
            frame = os.path.join(work, "frame%d.png" % n)
            subprocess.run([helper, "poster", screen, "%.0f" % moments[i], frame], check=True,
                           stdout=subprocess.DEVNULL)
            width, _ = png_size(frame)
            scale = width / region.get("w", width)
            filters = []
            for click in marks[i]:
                x = (click["x"] - region["x"]) * scale
                y = (click["y"] - region["y"]) * scale
                filters.append("drawbox=x=%d:y=%d:w=72:h=72:color=red:t=10" % (x - 36, y - 36))
                filters.append("drawtext=fontfile=%s:text='%s':x=%d:y=%d:fontsize=40:fontcolor=red"
                               ":box=1:boxcolor=white@0.8" % (FONT, escape(click["button"] + " click"), x + 44, y - 20))
            filters.append("scale=%d:-2" % TILE_WIDTH)
            filters.append("drawtext=fontfile=%s:text='%s':x=8:y=8:fontsize=22:fontcolor=white"
                           ":box=1:boxcolor=black@0.6:boxborderw=4" % (FONT, escape("%.1f s" % (moments[i] / 1000))))
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", frame, "-vf", ",".join(filters),
                            os.path.join(work, "tile%02d.png" % n)], check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", os.path.join(work, "tile%02d.png"),
                        "-vf", "tile=3x2:padding=6:margin=6:color=0x202020", "-frames:v", "1", sheet], check=True)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    helper, take, lines_path, sheet = sys.argv[1:]
    lines = []
    with open(lines_path) as f:
        for raw in f:
            try:
                lines.append(json.loads(raw))
            except ValueError:
                pass
    started = next((l for l in lines if l.get("type") == "started"), {})
    stopped = next((l for l in lines if l.get("type") == "stopped"), None)

    print("take: %s" % take)
    for name in sorted(os.listdir(take)):
        print("  %-14s %10d bytes" % (name, os.path.getsize(os.path.join(take, name))))
    if stopped:
        print("stopped: %s ms, reason \"%s\"" % (stopped["durationMs"], stopped["reason"]))
    levels = sum(1 for l in lines if l.get("type") == "level")
    if levels:
        loudest = max(l["mic"] for l in lines if l.get("type") == "level")
        print("microphone level lines: %d (loudest %.2f)" % (levels, loudest))

    screen = os.path.join(take, "screen.mp4")
    info = probe(screen)
    print("screen.mp4: %.2f s" % float(info["format"]["duration"]))
    for stream in info["streams"]:
        print("  " + track_text(stream))
    camera = os.path.join(take, "camera.mp4")
    if os.path.exists(camera):
        info = probe(camera)
        print("camera.mp4: %.2f s" % float(info["format"]["duration"]))
        for stream in info["streams"]:
            print("  " + track_text(stream))

    events = []
    with open(os.path.join(take, "events.jsonl")) as f:
        events = [json.loads(line) for line in f if line.strip()]
    counts = collections.Counter(e["type"] for e in events)
    print("events.jsonl: %d lines: %s" % (len(events), ", ".join("%s %d" % kv for kv in sorted(counts.items()))
                                           or "none"))
    typed = "".join(e["key"] if len(e["key"]) == 1 else "[%s]" % e["key"] for e in events if e["type"] == "key")
    if typed:
        print("  keys: %s" % typed)

    clicks = [e for e in events if e["type"] == "down"]
    for click in clicks:
        target = click.get("target")
        on = " on %s \"%s\"" % (target["role"], target["label"]) if target else ""
        print("  %s click at %s,%s, %.2f s%s" % (click["button"], click["x"], click["y"], click["t"] / 1000, on))
    duration_ms = stopped["durationMs"] if stopped else float(probe(screen)["format"]["duration"]) * 1000
    contact_sheet(helper, screen, duration_ms, started, clicks, sheet)
    print("contact sheet: %s (%d pictures, %d click%s marked)" % (sheet, TILES, min(len(clicks), TILES),
                                                                  "" if len(clicks) == 1 else "s"))


if __name__ == "__main__":
    main()
