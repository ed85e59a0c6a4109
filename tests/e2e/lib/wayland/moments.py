"""The lines of a take's events.jsonl and the moments at which a test did
its steps, both in take time: a moments file holds one line per step,
"LABEL START END" in seconds since the epoch, and the take's time line starts
at its started_at (record_take.py)."""
import json

# As the X11 log's check: the started line reaches the test a little after
# the take's origin; a focus line waits for the session's news of it and the
# next focus poll as well.
EARLY_MS, LATE_MS, FOCUS_LATE_MS = 150, 400, 2000


def read(events_path, started_at, moments_path):
    """The log's lines and {label: (start ms, end ms)} in take time."""
    lines = [json.loads(l) for l in open(events_path)]
    started = float(started_at)
    moments = {}
    for raw in open(moments_path):
        label, start, end = raw.split()
        moments[label] = ((float(start) - started) * 1000, (float(end) - started) * 1000)
    return lines, moments


def check_time(moments, label, line, early_ms, late_ms, failures):
    """Notes a failure unless the line's time lies within the step's moments
    (early_ms before its start to late_ms after its end)."""
    start, end = moments[label]
    if not start - early_ms <= line["t"] <= end + late_ms:
        failures.append("%s: t %d, done from %.0f to %.0f ms" % (label, line["t"], start, end))
