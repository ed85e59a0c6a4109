#!/usr/bin/python3
"""How far the microphone track of a take lies from its screen track.

usage: av_offset.py TAKEDIR EVENTS X,Y,W,H [FPS]

EVENTS is what av_flash.py wrote ("<i> <flash> <click>" per event). In
TAKEDIR/screen.mp4 the region X,Y,W,H turns white, black, white, … once per
event; in the "mic" track of TAKEDIR/camera.mp4 each event is a click after
silence. For each event, the flash's take time (the middle of the frame
interval in which it first shows) minus the click's take time (its first
loud sample) is compared with what the fixture measured (flash minus click);
the difference is how far the two tracks disagree. Prints one line per event
("event <i> offset <ms>"), then "median <ms>" and "worst <ms>" (absolute),
and exits 1 when an event is missing from either track.

The middle of the frame interval is where a change of the screen lies on
average; each event's own offset also carries up to half a frame of where
its flash fell between two frames.
"""
import json
import subprocess
import sys

import numpy as np

RATE = 48000


def mic_samples(movie):
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "stream=index,codec_type:stream_tags=handler_name", "-of", "json",
         movie], check=True, capture_output=True).stdout)
    index = next(s["index"] for s in probe["streams"]
                 if s.get("codec_type") == "audio" and s.get("tags", {}).get("handler_name") == "mic")
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", movie, "-map", "0:%d" % index, "-f", "f32le", "-ac", "1",
                          "-ar", str(RATE), "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4")


def click_onsets(samples, count):
    loud = np.flatnonzero(np.abs(samples) > 0.25)
    onsets = []
    for n in loud:
        if not onsets or n - onsets[-1] > RATE * 3 // 10:
            onsets.append(int(n))
    return [n / RATE for n in onsets[:count]]


def flash_frames(movie, region, fps, count):
    x, y, w, h = region
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", movie, "-vf",
                          "crop=%d:%d:%d:%d,scale=8:8,format=gray" % (w, h, x, y), "-f", "rawvideo", "-"],
                         check=True, capture_output=True).stdout
    means = np.frombuffer(raw, dtype=np.uint8).reshape(-1, 64).mean(axis=1)
    times = []
    want_white = True
    for k, m in enumerate(means):
        if len(times) == count:
            break
        if (want_white and m > 200) or (not want_white and m < 40):
            # The colour came somewhere in the interval before this frame.
            times.append((k - 0.5) / fps)
            want_white = not want_white
    return times


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    take, events_file, region = sys.argv[1:4]
    fps = int(sys.argv[4]) if len(sys.argv) > 4 else 30
    events = [line.split() for line in open(events_file) if line.strip()]
    expected = [float(e[1]) - float(e[2]) for e in events]
    flashes = flash_frames(take + "/screen.mp4", [int(v) for v in region.split(",")], fps, len(events))
    clicks = click_onsets(mic_samples(take + "/camera.mp4"), len(events))
    if not events or len(flashes) < len(events) or len(clicks) < len(events):
        print("missing events: %d in the fixture, %d flashes, %d clicks" % (len(events), len(flashes), len(clicks)))
        sys.exit(1)
    worst = 0.0
    offsets = []
    for i, (f, c, e) in enumerate(zip(flashes, clicks, expected)):
        offset = (f - c) - e
        print("event %d offset %.1f ms (flash %.3f s, click %.3f s, fixture %.1f ms)" % (i, offset * 1000, f, c,
                                                                                        e * 1000))
        worst = max(worst, abs(offset))
        offsets.append(offset)
    print("median %.1f ms" % (abs(float(np.median(offsets))) * 1000))
    print("worst %.1f ms" % (worst * 1000))


if __name__ == "__main__":
    main()
