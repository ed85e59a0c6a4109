#!/usr/bin/python3
"""Reads a picture file (any format GdkPixbuf knows).

usage: image_info.py FILE                 prints "WIDTH HEIGHT"
       image_info.py FILE X,Y             prints the pixel's colour as rrggbb
       image_info.py FILE X,Y=rrggbb      exits 1 unless the pixel is within
                                          12 of that colour in each channel
"""
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

# JPEG compression moves flat colours by a few steps.
TOLERANCE = 12

pb = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
if len(sys.argv) == 2:
    print(pb.get_width(), pb.get_height())
    sys.exit(0)
pixels = pb.get_pixels()
ok = True
for arg in sys.argv[2:]:
    point, _, want = arg.partition("=")
    x, y = (int(v) for v in point.split(","))
    at = y * pb.get_rowstride() + x * pb.get_n_channels()
    rgb = pixels[at:at + 3]
    got = "%02x%02x%02x" % tuple(rgb)
    if not want:
        print(got)
    elif any(abs(c - int(want[i * 2:i * 2 + 2], 16)) > TOLERANCE for i, c in enumerate(rgb)):
        print("pixel %s is %s, not %s" % (point, got, want), file=sys.stderr)
        ok = False
sys.exit(0 if ok else 1)
