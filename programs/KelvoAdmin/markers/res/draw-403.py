#!/usr/bin/env python3
"""Draws the policy sets tree's images (bitmap 403: a 24-bit BMP strip of
16 x 16 images, magenta transparent): 0 blank, 1 the placeholder of a set
without groups (a grey dash), 2 a policy group (a folder), 3 a policy set (a
shield). Run by hand when a picture changes; the BMP beside it is the result."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../res"))
from bitmaps import write_bmp  # noqa: E402

MAGENTA = (255, 0, 255)
HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    p = [[MAGENTA for _ in range(64)] for _ in range(16)]
    # 1: a grey dash.
    for x in range(16 + 4, 16 + 12):
        for y in (7, 8):
            p[y][x] = (128, 128, 128)
    # 2: a folder, yellow with a dark outline.
    ox = 32
    for y in range(4, 14):
        for x in range(ox + 1, ox + 15):
            p[y][x] = (240, 200, 80)
    for x in range(ox + 1, ox + 7):
        p[3][x] = (240, 200, 80)
    for x in range(ox + 1, ox + 15):
        p[13][x] = (150, 110, 20)
        p[4][x] = (150, 110, 20) if x >= ox + 7 else p[4][x]
    for y in range(3, 14):
        p[y][ox + 1] = (150, 110, 20)
        p[y][ox + 14] = (150, 110, 20) if y >= 4 else p[y][ox + 14]
    # 3: a shield, blue with a white bar.
    ox = 48
    for y in range(2, 15):
        half = 6 if y < 9 else max(0, 6 - (y - 8))
        for x in range(ox + 8 - half, ox + 8 + half):
            p[y][x] = (40, 90, 180)
    for y in range(4, 10):
        p[y][ox + 7] = (255, 255, 255)
        p[y][ox + 8] = (255, 255, 255)
    write_bmp(os.path.join(HERE, "policy-tree-403.bmp"), p)


if __name__ == "__main__":
    main()
