#!/usr/bin/python3
"""Checks a take's events.jsonl against the input that was sent.

usage: events_check.py EVENTS STARTED_AT MOMENTS

Prints one "FAIL ..." line per problem (none when all is well).
"""
import json
import sys

# How far a line's take time may lie outside the span in which its input was
# sent: the started line reaches the test a little after the take's origin,
# and a line is stamped when the tap reads the event.
EARLY_MS, LATE_MS = 150, 400


def main():
    events_path, started_at, moments_path = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    failures = []
    lines = []
    with open(events_path) as f:
        for n, raw in enumerate(f, 1):
            try:
                lines.append(json.loads(raw))
            except ValueError:
                failures.append("line %d is not one JSON object: %r" % (n, raw))
    moments = {}
    with open(moments_path) as f:
        for raw in f:
            label, start, end = raw.split()
            moments[label] = ((float(start) - started_at) * 1000, (float(end) - started_at) * 1000)

    def find(label, pred, after=0):
        for i in range(after, len(lines)):
            if pred(lines[i]):
                line = lines[i]
                start, end = moments[label]
                if not start - EARLY_MS <= line["t"] <= end + LATE_MS:
                    failures.append("%s: t %d, sent from %.0f to %.0f ms" % (label, line["t"], start, end))
                return i
        failures.append("%s: no line" % label)
        return after

    def target(line):
        return line.get("target", {})

    ts = [l["t"] for l in lines if l["type"] in ("move", "down", "up", "key")]
    if ts != sorted(ts):
        failures.append("tap lines out of order: %s" % ts)
    if not lines or lines[0]["type"] != "focus" or lines[0]["title"] != "Form":
        failures.append("first line is not the focus of Form: %s" % (lines[:1],))

    i = find("absolute", lambda l: l["type"] == "move" and (l["x"], l["y"]) == (250, 250))
    i = find("relative", lambda l: l["type"] == "move" and (l["x"], l["y"]) == (290, 250), i)
    i = find("save", lambda l: l["type"] == "down" and target(l).get("role") == "AXButton"
             and target(l).get("label") == "Save" and l["clickCount"] == 1 and "frame" in target(l), i)
    if i + 1 >= len(lines) or lines[i + 1]["type"] != "up" or "target" in lines[i + 1]:
        failures.append("save: the press is not followed by its release")
    i = find("double", lambda l: l["type"] == "down" and l["clickCount"] == 2, i)
    i = find("entry", lambda l: l["type"] == "key" and l["key"] == "h" and l["mods"] == []
             and target(l).get("role") == "AXTextField" and target(l).get("label") == "Search", i)
    i = find("entry", lambda l: l["type"] == "key" and l["key"] == "A" and l["mods"] == ["shift"], i)
    i = find("entry", lambda l: l["type"] == "key" and l["key"] == "a" and l["mods"] == ["ctrl"], i)
    i = find("entry", lambda l: l["type"] == "key" and l["key"] == "enter", i)
    i = find("password", lambda l: l["type"] == "key" and l["key"] == "\u2022" and l["secure"] is True
             and target(l).get("role") == "AXSecureTextField", i)
    if any(l["type"] == "key" and l["key"] in ("p", "w") and l["secure"] is False for l in lines):
        failures.append("a key typed into the password field shows")
    i = find("wheel", lambda l: l["type"] == "scroll" and l["dy"] == 10 and l["dx"] == 0, i)
    i = find("stopped", lambda l: l["type"] == "down" and (l["x"], l["y"]) == (850, 300), i)
    i = find("after", lambda l: l["type"] == "down" and target(l).get("label") == "Save", i)
    # Under the German layout "y" lies where the US layout has "z".
    i = find("layout", lambda l: l["type"] == "key" and l["key"] == "y", i)
    # A dead key writes no line; the key after it the composed character, or
    # both as typed when they make none.
    i = find("dead", lambda l: l["type"] == "down" and target(l).get("role") == "AXTextArea", i)
    keys = [l for l in lines[i:] if l["type"] == "key"]
    if [l["key"] for l in keys[:2]] != ["\u00ea", "^q"] or any(target(l).get("role") != "AXTextArea"
                                                               for l in keys[:2]):
        failures.append("dead: the keys after the click in the text view are %s" % keys[:2])
    i = find("altgr", lambda l: l["type"] == "key" and l["key"] == "@" and l["mods"] == ["alt"], i)
    for name in ("home", "left", "delete"):
        i = find("keypad", lambda l: l["type"] == "key" and l["key"] == name and l["mods"] == [], i)
    if any(l["type"] == "move" and (l["x"], l["y"]) == (470, 270) for l in lines):
        failures.append("middle: the drag with the middle button wrote a move")
    i = find("middle", lambda l: l["type"] == "move" and (l["x"], l["y"]) == (490, 290), i)
    # Its application was stopped a moment during the click into the password
    # field: once it answers again, the field is known as one.
    i = find("slow", lambda l: l["type"] == "down" and (l["x"], l["y"]) == (300, 451), i)
    i = find("hunter", lambda l: l["type"] == "key", i)
    typed = [(l["key"], l["secure"]) for l in lines[i:] if l["type"] == "key"]
    if typed != [("\u2022", True)] * 7:
        failures.append("hunter: the keys typed into the password field show: %s" % typed)
    for failure in failures:
        print("FAIL " + failure)


if __name__ == "__main__":
    main()
