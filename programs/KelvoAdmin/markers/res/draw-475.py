#!/usr/bin/env python3
"""Draws the policy set wizard's header picture (bitmap 475: a 24-bit BMP of
49 x 49 on the header's white): a blue shield with a white check mark over a
sheet of policies. Run by hand when the picture changes; the BMP beside it is
the result."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../res"))
from bitmaps import write_bmp  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
W = H = 49
WHITE = (255, 255, 255)


def main():
    p = [[WHITE for _ in range(W)] for _ in range(H)]
    # A sheet of policies behind, at the left: grey outline, lines of text.
    for y in range(6, 42):
        for x in range(4, 30):
            edge = y in (6, 41) or x in (4, 29)
            p[y][x] = (150, 150, 150) if edge else (248, 248, 248)
    for y in range(11, 38, 5):
        for x in range(8, 26):
            p[y][x] = (170, 180, 200)
    # The shield at the right: straight sides, then a point at the bottom.
    cx, top, bottom = 32, 14, 46
    for y in range(top, bottom + 1):
        if y < top + 18:
            half = 13
        else:
            half = max(0, 13 - (y - top - 18) * 13 // (bottom - top - 18))
        for x in range(cx - half, cx + half + 1):
            if 0 <= x < W:
                border = abs(x - cx) >= half - 1 or y == top
                p[y][x] = (20, 60, 120) if border else (45, 105, 190)
    # A white check mark on the shield.
    for i in range(6):
        for t in (0, 1, 2):
            p[28 + i + t - 1][24 + i] = WHITE
    for i in range(12):
        for t in (0, 1, 2):
            p[33 - i + t - 1][29 + i] = WHITE
    write_bmp(os.path.join(HERE, "policy-wizard-475.bmp"), p)


if __name__ == "__main__":
    main()
