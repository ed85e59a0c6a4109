#!/usr/bin/python3
"""Flashes of a window and clicks into the microphone at known instants.

usage: av_flash.py RESULTFILE [--events N] [--pos X,Y] [--size WxH] [--sink NAME]

Shows a grey GTK window, then N times (0.8 s and a sixth of a frame apart) plays a short click
into the sink NAME (default micfeed, whose monitor the test microphone
records) and turns the window white, black, white, … For each event it
writes a line "<i> <flash> <click>" to RESULTFILE: the CLOCK_MONOTONIC
seconds at which the new colour was on the X server (after a round trip) and
at which the click's first sample plays. The click's instant comes from the
playback stream's own latency, asked right after the click was written, so
the two instants are known to a millisecond or two wherever they fall.

Run it with /usr/bin/python3: the python3 on PATH may lack gi.
"""
import argparse
import ctypes
import math
import struct
import sys
import threading
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

RATE = 48000
CHUNK = 240  # 5 ms of silence per write: the stream stays short
CLICK = 480  # 10 ms of a full-scale 2 kHz tone


class SampleFormat(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class BufferAttr(ctypes.Structure):
    _fields_ = [(n, ctypes.c_uint32) for n in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


class Player:
    """A low-latency playback stream through libpulse-simple."""

    def __init__(self, sink):
        self.lib = ctypes.CDLL("libpulse-simple.so.0")
        self.lib.pa_simple_new.restype = ctypes.c_void_p
        self.lib.pa_simple_get_latency.restype = ctypes.c_uint64
        self.lib.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
        self.lib.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                             ctypes.POINTER(ctypes.c_int)]
        sample_format = SampleFormat(5, RATE, 1)  # PA_SAMPLE_FLOAT32LE, mono
        none = 0xFFFFFFFF
        attr = BufferAttr(none, 20 * RATE // 1000 * 4, none, none, none)  # 20 ms target
        err = ctypes.c_int(0)
        self.s = self.lib.pa_simple_new(None, b"av_flash", 1, sink.encode(), b"clicks", ctypes.byref(sample_format), None,
                                        ctypes.byref(attr), ctypes.byref(err))
        if not self.s:
            sys.exit("av_flash: no playback stream (error %d)" % err.value)
        self.silence = bytes(CHUNK * 4)
        self.click = struct.pack("<%df" % CLICK,
                                 *(0.9 * math.sin(2 * math.pi * 2000 * n / RATE) for n in range(CLICK)))

    def write(self, data):
        err = ctypes.c_int(0)
        if self.lib.pa_simple_write(self.s, data, len(data), ctypes.byref(err)) < 0:
            sys.exit("av_flash: write failed (error %d)" % err.value)

    def latency_s(self):
        err = ctypes.c_int(0)
        return self.lib.pa_simple_get_latency(self.s, ctypes.byref(err)) / 1e6


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("result")
    p.add_argument("--events", type=int, default=3)
    p.add_argument("--pos", default="200,200")
    p.add_argument("--size", default="320x240")
    p.add_argument("--sink", default="micfeed")
    a = p.parse_args()
    w, h = (int(v) for v in a.size.split("x"))
    x, y = (int(v) for v in a.pos.split(","))

    player = Player(a.sink)
    state = {"colour": (0.5, 0.5, 0.5), "shown": False, "pending": None}
    results = []
    click_requests = []
    request_ready = threading.Condition()

    win = Gtk.Window(title="AV flash")
    win.set_default_size(w, h)
    win.set_resizable(False)
    win.set_gravity(Gdk.Gravity.STATIC)
    win.move(x, y)
    area = Gtk.DrawingArea()
    area.set_size_request(w, h)
    win.add(area)

    def draw(_widget, cr):
        cr.set_source_rgb(*state["colour"])
        cr.paint()
        return False

    def after_draw(_widget, _cr):
        # The picture reaches the server at the end of this paint; a round
        # trip after it says when it is there.
        GLib.idle_add(painted)
        return False

    def painted():
        Gdk.Display.get_default().sync()
        now = time.monotonic()
        if not state["shown"]:
            state["shown"] = True
            threading.Thread(target=events, daemon=True).start()
        elif state["pending"] is not None:
            i, click = state["pending"]
            state["pending"] = None
            results.append("%d %.6f %.6f" % (i, now, click))
        return False

    area.connect("draw", draw)
    area.connect_after("draw", after_draw)

    def flash(i, click):
        state["colour"] = (1, 1, 1) if i % 2 == 0 else (0, 0, 0)
        state["pending"] = (i, click)
        area.queue_draw()
        return False

    def events():
        # Let the window settle, the take see it and the playback stream run,
        # then one event at a time.
        time.sleep(1.0)
        while not state.get("playing"):
            time.sleep(0.01)
        for i in range(a.events):
            with request_ready:
                click_requests.append(i)
            # A sixth of a 30 fps frame more than 0.8 s, so that the events
            # fall at every phase of the frame grid, not all at one.
            time.sleep(0.8 + 1 / 180)
        time.sleep(0.5)
        with request_ready:
            click_requests.append(None)

    def audio():
        # Silence without pause keeps the stream running and its latency
        # small; a click goes in between two chunks.
        while True:
            with request_ready:
                req = click_requests.pop(0) if click_requests else -1
            if req is None:
                GLib.idle_add(done)
                return
            if req >= 0:
                player.write(player.click)
                # The latency now runs to the click's last sample.
                click = time.monotonic() + player.latency_s() - CLICK / RATE
                GLib.idle_add(flash, req, click)
            else:
                player.write(player.silence)
                # Writes block once the stream plays: from then on a click
                # goes out at once.
                state["written"] = state.get("written", 0) + 1
                if state["written"] >= 100:
                    state["playing"] = True

    def done():
        with open(a.result, "w") as f:
            f.write("\n".join(results) + "\n")
        Gtk.main_quit()
        return False

    threading.Thread(target=audio, daemon=True).start()
    win.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
