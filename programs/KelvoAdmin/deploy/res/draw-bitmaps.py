#!/usr/bin/env python3
"""Draws the deployment page's command pictures (a 24-bit BMP strip, magenta
transparent, 16 x 16 each): 0 install, 1 remove, 2 refresh, 3 check policies,
4 pause, 5 add, 6 change.

Run by hand when a picture changes; commands-1008.bmp beside this script is the
reviewed result.
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../res"))
from bitmaps import MAGENTA, write_bmp  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SIDE = 16
GREEN = (46, 139, 62)
RED = (200, 40, 40)
BLUE = (40, 100, 190)
ORANGE = (225, 140, 30)
DARK = (70, 70, 70)


def put(p, ox, x, y, colour):
    if 0 <= x < SIDE and 0 <= y < SIDE:
        p[y][ox + x] = colour


def line(p, ox, x0, y0, x1, y1, colour, width=2):
    steps = max(abs(x1 - x0), abs(y1 - y0)) * 2 + 1
    for i in range(steps + 1):
        x = x0 + (x1 - x0) * i / steps
        y = y0 + (y1 - y0) * i / steps
        for dx in range(width):
            for dy in range(width):
                put(p, ox, int(round(x)) + dx, int(round(y)) + dy, colour)


def box(p, ox, x0, y0, x1, y1, colour):
    for y in range(y0, y1):
        for x in range(x0, x1):
            put(p, ox, x, y, colour)


def install(p, ox):
    box(p, ox, 7, 1, 9, 9, GREEN)  # the shaft
    for i in range(5):  # the head
        box(p, ox, 3 + i, 7 + i, 13 - i, 8 + i, GREEN)
    box(p, ox, 2, 13, 14, 15, DARK)  # the tray


def remove(p, ox):
    line(p, ox, 3, 3, 12, 12, RED)
    line(p, ox, 12, 3, 3, 12, RED)


def refresh(p, ox):
    for a in range(30, 330, 4):
        r = math.radians(a)
        for radius in (5.0, 5.8):
            put(p, ox, int(round(7.5 + radius * math.cos(r))), int(round(7.5 - radius * math.sin(r))), BLUE)
    for i in range(4):  # the arrow's head at the open end
        box(p, ox, 10 + i - 1, 1 + i, 15 - i, 2 + i, BLUE)


def check(p, ox):
    box(p, ox, 3, 1, 13, 15, (235, 240, 250))
    for x in range(3, 13):
        put(p, ox, x, 1, DARK)
        put(p, ox, x, 14, DARK)
    for y in range(1, 15):
        put(p, ox, 3, y, DARK)
        put(p, ox, 12, y, DARK)
    line(p, ox, 5, 8, 7, 10, GREEN)
    line(p, ox, 7, 10, 10, 4, GREEN)


def pause(p, ox):
    box(p, ox, 4, 3, 7, 13, BLUE)
    box(p, ox, 9, 3, 12, 13, BLUE)


def add(p, ox):
    box(p, ox, 7, 2, 9, 14, GREEN)
    box(p, ox, 2, 7, 14, 9, GREEN)


def change(p, ox):
    line(p, ox, 3, 12, 11, 4, ORANGE, 3)
    line(p, ox, 11, 3, 13, 5, DARK)
    put(p, ox, 2, 13, DARK)
    put(p, ox, 3, 13, DARK)
    put(p, ox, 2, 12, DARK)


def main():
    pictures = [install, remove, refresh, check, pause, add, change]
    p = [[MAGENTA for _ in range(SIDE * len(pictures))] for _ in range(SIDE)]
    for i, draw in enumerate(pictures):
        draw(p, i * SIDE)
    write_bmp(os.path.join(HERE, "commands-1008.bmp"), p)


if __name__ == "__main__":
    main()
