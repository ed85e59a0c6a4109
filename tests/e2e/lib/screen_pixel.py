#!/usr/bin/python3
"""Prints the colour of screen pixels as rrggbb, one line per X,Y argument.

usage: screen_pixel.py X,Y [X,Y ...]   (reads the root window of $DISPLAY)
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

root = Gdk.get_default_root_window()
for arg in sys.argv[1:]:
    x, y = (int(v) for v in arg.split(","))
    pb = Gdk.pixbuf_get_from_window(root, x, y, 1, 1)
    if pb is None:
        sys.exit("screen_pixel: cannot read %s" % arg)
    r, g, b = pb.get_pixels()[:3]
    print("%02x%02x%02x" % (r, g, b))
