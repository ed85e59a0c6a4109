#!/usr/bin/python3
"""Prints a PNG's size as "WxH", then the colour of each X,Y pixel as rrggbb.

usage: png_pixels.py FILE [X,Y ...]
Run it with /usr/bin/python3: the python3 on PATH may lack gi.
"""
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

pb = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
print("%dx%d" % (pb.get_width(), pb.get_height()))
data = pb.get_pixels()
for arg in sys.argv[2:]:
    x, y = (int(v) for v in arg.split(","))
    i = y * pb.get_rowstride() + x * pb.get_n_channels()
    print("%02x%02x%02x" % (data[i], data[i + 1], data[i + 2]))
