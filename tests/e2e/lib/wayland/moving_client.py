#!/usr/bin/python3
"""A client window whose picture moves, for takes on the Wayland desktop.

A GTK 3 window filled with --bg, with a vertical bar of --bar that crosses it
at --speed pixels a second, drawn on every frame of the toolkit's clock. As a
native Wayland client (GDK_BACKEND=wayland) --fullscreen fills the monitor; as
an X client on Xwayland (GDK_BACKEND=x11) --move makes the window travel
across the screen as well, --pos puts it in a place (X window managers honour
a client's moves).
--app-id names the application the window belongs to (a desktop entry of that
name makes it the window's application in gnome-shell); with --resize the
window takes that size on SIGUSR1; --password puts a password entry above
the picture, which keeps the keyboard focus. Prints "ready <pid>" once its first
picture is drawn, then runs until killed.

Run it with /usr/bin/python3: the python3 on PATH may lack gi.
"""
import argparse
import os
import signal
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--bg", default="#ffee00")
    p.add_argument("--bar", default="#0022ff")
    p.add_argument("--speed", type=float, default=600, help="pixels a second the bar moves")
    p.add_argument("--size", default="480x270")
    p.add_argument("--fullscreen", action="store_true")
    p.add_argument("--move", action="store_true", help="move the window itself (X11 only)")
    p.add_argument("--pos", help="X,Y: where the window starts (X11 only)")
    p.add_argument("--title", default="Moving client")
    p.add_argument("--app-id", help="the application id the window carries (its Wayland app id)")
    p.add_argument("--resize", help="WxH: the size the window takes on SIGUSR1")
    p.add_argument("--password", action="store_true", help="a password entry above the picture")
    a = p.parse_args()
    if a.app_id:
        GLib.set_prgname(a.app_id)
    bg, bar = Gdk.RGBA(), Gdk.RGBA()
    if not bg.parse(a.bg) or not bar.parse(a.bar):
        sys.exit("moving_client: bad colour")
    w, h = (int(v) for v in a.size.split("x"))
    win = Gtk.Window(title=a.title)
    win.set_default_size(w, h)
    if a.pos:
        win.move(*(int(v) for v in a.pos.split(",")))
    area = Gtk.DrawingArea()
    if a.password:
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        secret = Gtk.Entry()
        secret.set_visibility(False)
        box.pack_start(secret, False, False, 0)
        box.pack_start(area, True, True, 0)
        win.add(box)
        secret.grab_focus()
    else:
        win.add(area)
    start = time.monotonic()
    state = {"reported": False}

    def draw(widget, cr):
        width, height = widget.get_allocated_width(), widget.get_allocated_height()
        t = time.monotonic() - start
        cr.set_source_rgb(bg.red, bg.green, bg.blue)
        cr.paint()
        bar_w = max(width // 24, 8)
        x = int(t * a.speed) % max(width - bar_w, 1)
        cr.set_source_rgb(bar.red, bar.green, bar.blue)
        cr.rectangle(x, 0, bar_w, height)
        cr.fill()
        if not state["reported"]:
            state["reported"] = True
            # After this frame reaches the compositor.
            GLib.timeout_add(100, lambda: print("ready %d" % os.getpid(), flush=True) and False)
        return False

    def tick(widget, clock):
        widget.queue_draw()
        if a.move:
            t = time.monotonic() - start
            win.move(int(40 + (t * 300) % 1300), int(80 + (t * 150) % 650))
        return True

    if a.resize:
        rw, rh = (int(v) for v in a.resize.split("x"))
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, lambda: win.resize(rw, rh) or True)

    area.connect("draw", draw)
    area.add_tick_callback(tick)
    win.connect("destroy", Gtk.main_quit)
    if a.fullscreen:
        win.fullscreen()
    win.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
