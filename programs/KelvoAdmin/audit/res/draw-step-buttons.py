#!/usr/bin/env python3
"""Draws the event details dialog's step buttons, bitmaps 1311 (previous) and
1312 (next): each a strip of four 24 x 22 images on a magenta (transparent)
ground, in the order the image buttons take them: normal, pushed, hover,
disabled. A rounded face in the blue buttons' colours with an arrow pointing
the way of the step. 24-bit BMP.

Run by hand when a picture changes; the BMP files beside this script are the
reviewed results.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../res"))
from bitmaps import write_bmp  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MAGENTA = (255, 0, 255)
W, H = 24, 22

# face top, face bottom, border, arrow; by state.
LOOKS = [
    ((242, 242, 242), (221, 221, 221), (140, 150, 165), (30, 80, 150)),   # normal
    ((196, 229, 246), (152, 209, 239), (44, 98, 139), (15, 55, 110)),     # pushed
    ((234, 246, 253), (190, 230, 253), (60, 127, 177), (20, 70, 140)),    # hover
    ((244, 244, 244), (236, 236, 236), (190, 190, 190), (170, 170, 170)),  # disabled
]


def blend(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def image(look, forward, shift):
    top, bottom, border, arrow = look
    px = [[MAGENTA] * W for _ in range(H)]
    for y in range(H):
        for x in range(W):
            corner = (x in (0, W - 1)) and (y in (0, H - 1))
            if corner:
                continue
            edge = x in (0, W - 1) or y in (0, H - 1)
            px[y][x] = border if edge else blend(top, bottom, y / (H - 1))
    # The arrow: a triangle 5 wide and 9 high with a short shaft.
    cy = H // 2 - 1 + shift
    for k in range(5):
        for dy in range(-4 + k, 5 - k):
            x = (10 + k if forward else 13 - k) + shift
            px[cy + dy][x] = arrow
    for x in (range(6, 10) if forward else range(14, 18)):
        for dy in (-1, 0, 1):
            px[cy + dy][x + shift] = arrow
    return px


def strip(forward):
    images = [image(look, forward, 1 if i == 1 else 0) for i, look in enumerate(LOOKS)]
    return [sum((img[y] for img in images), []) for y in range(H)]


def main():
    write_bmp(os.path.join(HERE, "step-previous-1311.bmp"), strip(False))
    write_bmp(os.path.join(HERE, "step-next-1312.bmp"), strip(True))


if __name__ == "__main__":
    main()
