#!/usr/bin/python3
"""A full-screen terminal-like window that scrolls text without end.

Each new line is different from the last in its words, length and colours
(log and compiler lines made up from a fixed seed), so that every picture
differs from the one before by a whole scrolled screen: a counter alone
changes too few pixels for a freeze to be told from a still screen. Lines
come at a steady rate (default 30 a second, one per frame at 30 fps), caught
up by the clock when a tick runs late. Once the first picture is on the X
server it prints "<X window id, decimal> <pid>" and scrolls until killed.

Run it with /usr/bin/python3: the python3 on PATH may lack gi.
"""
import argparse
import os
import random
import signal
import sys
import time

import cairo
import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

WORDS = ("compiled linked cached fetched wrote read opened closed queued skipped retried decoded encoded "
         "scaled flushed mapped unmapped granted refused stream frame track writer clock window buffer "
         "packet sample thumbnail poster session monitor region cursor keyboard damage pixmap surface "
         "render context service module profile preset bitrate channel layout picture segment").split()
DIRS = "core helper platform bench tests media runtime commands x11 ffmpeg pulse audio capture".split()
LEVELS = (("INFO", (0.55, 0.85, 0.55)), ("DEBUG", (0.55, 0.65, 0.95)), ("WARN", (0.95, 0.80, 0.35)),
          ("ERROR", (0.95, 0.40, 0.40)), ("TRACE", (0.70, 0.70, 0.70)))
PLAIN = (0.82, 0.82, 0.82)
ACCENTS = ((0.45, 0.85, 0.95), (0.90, 0.55, 0.90), (0.95, 0.95, 0.55), (0.60, 0.95, 0.75))


def make_line(rng, n):
    """One line as (text, colour) pieces: a time, a level, a path and words."""
    level, colour = rng.choice(LEVELS)
    path = "/".join(rng.choice(DIRS) for _ in range(rng.randint(1, 3))) + "/" + rng.choice(WORDS) + \
        rng.choice((".cpp", ".hpp", ".py", ".sh", ".json"))
    words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 18)))
    pieces = [("%02d:%02d:%06.3f " % (n // 108000 % 24, n // 1800 % 60, n % 1800 / 30.0), PLAIN),
              ("%-5s " % level, colour),
              (path + " ", rng.choice(ACCENTS)),
              (words, PLAIN)]
    if rng.random() < 0.5:
        pieces.append((" (%d lines, %.3f s, %#x)" % (rng.randint(1, 99999), rng.random() * 9,
                                                      rng.getrandbits(32)), rng.choice(ACCENTS)))
    return pieces


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--lines-per-second", type=float, default=30.0)
    p.add_argument("--font-px", type=float, default=15.0)
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--size", default="1920x1080", help="WIDTHxHEIGHT: the screen's")
    a = p.parse_args()

    w, h = (int(v) for v in a.size.split("x"))
    rng = random.Random(a.seed)
    line_h = int(round(a.font_px * 1.2))
    margin = 6

    # The picture lives in an image of our own: a new line scrolls it up by
    # one line (a copy) and draws only that line, as a terminal does.
    pictures = [cairo.ImageSurface(cairo.FORMAT_RGB24, w, h) for _ in range(2)]
    state = {"front": 0, "lines": 0, "start": None, "reported": False}

    def setup(cr):
        cr.select_font_face("monospace", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
        cr.set_font_size(a.font_px)

    first = cairo.Context(pictures[0])
    first.set_source_rgb(0.08, 0.09, 0.10)
    first.paint()

    def add_line():
        back = 1 - state["front"]
        cr = cairo.Context(pictures[back])
        cr.set_operator(cairo.OPERATOR_SOURCE)
        cr.set_source_surface(pictures[state["front"]], 0, -line_h)
        cr.paint()
        cr.set_source_rgb(0.08, 0.09, 0.10)
        cr.rectangle(0, h - line_h - margin, w, line_h + margin)
        cr.fill()
        cr.set_operator(cairo.OPERATOR_OVER)
        setup(cr)
        cr.move_to(margin, h - margin - line_h * 0.25)
        for text, (r, g, b) in make_line(rng, state["lines"]):
            cr.set_source_rgb(r, g, b)
            cr.show_text(text)
        state["front"] = back
        state["lines"] += 1

    for _ in range(h // line_h + 1):
        add_line()

    win = Gtk.Window(title="Scrolling text")
    win.set_decorated(False)
    win.move(0, 0)
    win.set_default_size(w, h)
    win.fullscreen()
    area = Gtk.DrawingArea()
    win.add(area)

    def draw(widget, cr):
        cr.set_source_surface(pictures[state["front"]], 0, 0)
        cr.paint()
        if not state["reported"]:
            GLib.idle_add(report, priority=GLib.PRIORITY_LOW)
        return False

    area.connect("draw", draw)

    def report():
        gdkwin = win.get_window()
        if state["reported"] or gdkwin is None or not gdkwin.is_viewable():
            return False
        Gdk.Display.get_default().sync()
        state["reported"] = True
        state["start"] = time.monotonic()
        state["base"] = state["lines"]
        sys.stdout.write("%d %d\n" % (gdkwin.get_xid(), os.getpid()))
        sys.stdout.flush()
        return False

    def tick():
        if state["start"] is None:
            # Until the window shows, draw again: the first picture may come
            # before the window is viewable.
            area.queue_draw()
            return True
        due = state["base"] + int((time.monotonic() - state["start"]) * a.lines_per_second)
        if due > state["lines"]:
            # A late tick catches up, but never redraws more than a screen.
            for _ in range(min(due - state["lines"], h // line_h)):
                add_line()
            state["lines"] = due
            area.queue_draw()
        return True

    GLib.timeout_add(max(1, int(500 / a.lines_per_second)), tick)
    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, Gtk.main_quit)
    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGINT, Gtk.main_quit)
    win.connect("destroy", Gtk.main_quit)
    win.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
