#!/usr/bin/python3
"""A test window of known looks for the headless desktop.

Shows one GTK 3 window filled with a colour, at a given size and position, with
a given title and WM_CLASS; optionally a dock, or override-redirect (no window
manager). Once the window is mapped and its first picture is on the X server,
prints one line "<X window id, decimal> <pid>" and stays until killed.

--colors a,b,c with --interval-ms N repaints the window with the next colour
every N ms, for tests that need a changing picture; --bar adds a moving
vertical bar so that consecutive pictures differ even with one colour.
--button/--entry add accessible widgets (a push button, a text field);
--placeholder gives the text field a placeholder, --password adds a password
field below it; --textview adds a multi-line text view (60 pixels high) at
the bottom. --above keeps the window above the others and --no-focus
keeps it from ever taking the keyboard focus (a tool palette).

Run it with /usr/bin/python3: the python3 on PATH may lack gi.
"""
import argparse
import os
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--color", default="#3366cc", help="fill colour (CSS name or #rrggbb)")
    p.add_argument("--colors", help="comma-separated colours to cycle through")
    p.add_argument("--interval-ms", type=int, default=100, help="period of the colour cycle")
    p.add_argument("--bar", action="store_true", help="draw a bar that moves every period")
    p.add_argument("--size", default="400x300", help="WIDTHxHEIGHT of the client area")
    p.add_argument("--pos", default="100,100", help="X,Y of the client area in root coordinates")
    p.add_argument("--title", default="Fixture")
    p.add_argument("--wm-class", default="fixture,Fixture", help="instance,class")
    p.add_argument("--dock", action="store_true", help="window type dock")
    p.add_argument("--override-redirect", action="store_true", help="unmanaged popup window")
    p.add_argument("--button", help="label of a push button to add")
    p.add_argument("--entry", help="text of a single-line entry to add")
    p.add_argument("--placeholder", help="placeholder text of the entry")
    p.add_argument("--password", action="store_true", help="add a password entry")
    p.add_argument("--textview", action="store_true", help="add a multi-line text view at the bottom")
    p.add_argument("--above", action="store_true", help="keep the window above the others")
    p.add_argument("--no-focus", action="store_true", help="never take the keyboard focus")
    return p.parse_args()


def rgba(text):
    c = Gdk.RGBA()
    if not c.parse(text):
        sys.exit("fixture_window: bad colour %r" % text)
    return c


def main():
    a = parse_args()
    w, h = (int(v) for v in a.size.split("x"))
    x, y = (int(v) for v in a.pos.split(","))
    colors = [rgba(c) for c in (a.colors.split(",") if a.colors else [a.color])]
    state = {"index": 0, "tick": 0, "reported": False}

    kind = Gtk.WindowType.POPUP if a.override_redirect else Gtk.WindowType.TOPLEVEL
    win = Gtk.Window(type=kind, title=a.title)
    instance, _, klass = a.wm_class.partition(",")
    win.set_wmclass(instance, klass or instance)
    if a.dock:
        win.set_type_hint(Gdk.WindowTypeHint.DOCK)
    if a.above:
        win.set_keep_above(True)
    if a.no_focus:
        win.set_accept_focus(False)
    win.set_default_size(w, h)
    win.set_resizable(False)
    # Static gravity with a user position: the window manager puts the client
    # area itself (not its frame) at X,Y, so tests know where the colour is.
    win.set_gravity(Gdk.Gravity.STATIC)
    win.move(x, y)
    geom = Gdk.Geometry()
    geom.min_width = geom.max_width = w
    geom.min_height = geom.max_height = h
    win.set_geometry_hints(None, geom, Gdk.WindowHints.MIN_SIZE | Gdk.WindowHints.MAX_SIZE
                           | Gdk.WindowHints.USER_POS)

    area = Gtk.DrawingArea()
    area.set_size_request(w, h)

    def draw(widget, cr):
        c = colors[state["index"]]
        cr.set_source_rgb(c.red, c.green, c.blue)
        cr.paint()
        if a.bar:
            aw = widget.get_allocated_width()
            cr.set_source_rgb(1 - c.red, 1 - c.green, 1 - c.blue)
            cr.rectangle((state["tick"] * 8) % max(aw, 1), 0, 8, widget.get_allocated_height())
            cr.fill()
        if not state["reported"]:
            GLib.idle_add(report, priority=GLib.PRIORITY_LOW)
        return False

    area.connect("draw", draw)

    if a.button or a.entry is not None or a.password or a.textview:
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        box.pack_start(area, True, True, 0)
        if a.entry is not None:
            entry = Gtk.Entry()
            entry.set_text(a.entry)
            if a.placeholder:
                entry.set_placeholder_text(a.placeholder)
            box.pack_start(entry, False, False, 0)
        if a.password:
            secret = Gtk.Entry()
            secret.set_visibility(False)
            box.pack_start(secret, False, False, 0)
        if a.button is not None:
            box.pack_start(Gtk.Button(label=a.button), False, False, 0)
        if a.textview:
            view = Gtk.TextView()
            view.set_size_request(-1, 60)
            box.pack_start(view, False, False, 0)
        win.add(box)
    else:
        win.add(area)

    def report():
        if state["reported"]:
            return False
        gdkwin = win.get_window()
        if gdkwin is None or not gdkwin.is_viewable():
            return False
        # Make sure the first picture has reached the X server before anyone
        # looks at the screen.
        Gdk.Display.get_default().sync()
        state["reported"] = True
        sys.stdout.write("%d %d\n" % (gdkwin.get_xid(), os.getpid()))
        sys.stdout.flush()
        return False

    def step():
        state["index"] = (state["index"] + 1) % len(colors)
        state["tick"] += 1
        area.queue_draw()
        return True

    if len(colors) > 1 or a.bar:
        GLib.timeout_add(max(a.interval_ms, 1), step)

    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, Gtk.main_quit)
    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGINT, Gtk.main_quit)
    win.connect("destroy", Gtk.main_quit)
    win.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
