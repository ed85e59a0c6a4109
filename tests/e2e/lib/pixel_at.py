#!/usr/bin/python3
"""Prints the RGB colour of one pixel of a movie's last frame.

usage: pixel_at.py MOVIE X Y
Decodes the last frame through ffmpeg to raw RGB and prints "R G B".
"""
import subprocess
import sys


def main():
    movie, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", movie],
                           capture_output=True, text=True, check=True, timeout=30)
    width, height = (int(v) for v in probe.stdout.strip().split(","))
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", movie, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True, timeout=60).stdout
    frame = width * height * 3
    if len(raw) < frame or not (0 <= x < width and 0 <= y < height):
        sys.exit(f"pixel_at: no pixel {x},{y} in {width}x{height} ({len(raw)} bytes decoded)")
    last = raw[len(raw) // frame * frame - frame:]
    at = (y * width + x) * 3
    print(last[at], last[at + 1], last[at + 2])


main()
