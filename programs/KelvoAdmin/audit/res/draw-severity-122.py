#!/usr/bin/env python3
"""Draws bitmap 122, the severity icons of the events audit list: four 16 x 16
images on a magenta (transparent) ground, in the order of the severity images:
information (a blue disc with a white bar), warning (a yellow triangle with a
dark bar), error (a red disc with a white cross), critical (a dark red square
with a white bar). 24-bit BMP.

Run by hand when a picture changes; severity-122.bmp beside this script is the
reviewed result.
"""
import os
import struct

MAGENTA = (255, 0, 255)
S = 16


def disc(x, y, r=7.2):
    return (x - 7.5) ** 2 + (y - 7.5) ** 2 <= r * r


def icon(kind):
    px = [[MAGENTA] * S for _ in range(S)]
    for y in range(S):
        for x in range(S):
            if kind == 0 and disc(x, y):
                px[y][x] = (40, 110, 210)
                if 7 <= x <= 8 and (y in (3, 4) or 6 <= y <= 12):
                    px[y][x] = (255, 255, 255)
            elif kind == 1:
                half = (y - 1) / 2.0
                if 1 <= y <= 14 and abs(x - 7.5) <= half + 0.5:
                    px[y][x] = (240, 190, 20)
                    if 7 <= x <= 8 and (5 <= y <= 10 or y == 12):
                        px[y][x] = (60, 40, 0)
            elif kind == 2 and disc(x, y):
                px[y][x] = (210, 40, 40)
                if 4 <= x <= 11 and 4 <= y <= 11 and (abs(x - y) <= 0 or abs(x + y - 15) <= 0 or
                                                      abs(x - y) == 1 and min(x, y) >= 4 or
                                                      abs(x + y - 15) == 1):
                    px[y][x] = (255, 255, 255)
            elif kind == 3 and 1 <= x <= 14 and 1 <= y <= 14:
                px[y][x] = (130, 0, 0)
                if 7 <= x <= 8 and (3 <= y <= 9 or 11 <= y <= 12):
                    px[y][x] = (255, 255, 255)
    return px


def main():
    icons = [icon(k) for k in range(4)]
    w, h = S * 4, S
    row = (w * 3 + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray()
        for k in range(4):
            for (r, g, b) in icons[k][y]:
                line += bytes((b, g, r))
        data += line + b"\0" * (row - w * 3)
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "severity-122.bmp"), "wb") as f:
        f.write(header + info + data)


if __name__ == "__main__":
    main()
