#!/usr/bin/env python3
"""Draws the console's shared bitmaps (24-bit BMP strips, magenta transparent).

Run by hand when a picture changes; the BMP files beside this script are the
reviewed results: 113/328 list check boxes, 409 expand boxes, 307 marker level
icons, 313/327 the marker dialog's state images and disabled check boxes, 121 the
small images of servers and principals, 901 the filter box's clear button, 410
the expand button's four pictures.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../res"))
from bitmaps import write_bmp  # noqa: E402

MAGENTA = (255, 0, 255)
HERE = os.path.dirname(os.path.abspath(__file__))


def canvas(w, h, fill=MAGENTA):
    return [[fill for _ in range(w)] for _ in range(h)]


def rect(p, x0, y0, x1, y1, colour):
    for y in range(y0, y1):
        for x in range(x0, x1):
            p[y][x] = colour


def frame(p, x0, y0, x1, y1, colour):
    for x in range(x0, x1):
        p[y0][x] = colour
        p[y1 - 1][x] = colour
    for y in range(y0, y1):
        p[y][x0] = colour
        p[y][x1 - 1] = colour


def check_mark(p, ox, oy, colour, scale=1):
    # A tick from the left middle down to the bottom third and up to the right.
    pts = [(2, 5), (3, 6), (4, 7), (5, 6), (6, 5), (7, 4), (8, 3)]
    for (x, y) in pts:
        for dy in range(3):
            p[oy + y + dy][ox + x] = colour


def check_boxes(side, border, fill, tick, states=2, first_blank=False):
    p = canvas(side * states, side)
    for i in range(states):
        ox = i * side
        if first_blank and i == 0:
            continue
        inset = (side - 13) // 2
        frame(p, ox + inset, inset, ox + inset + 13, inset + 13, border)
        rect(p, ox + inset + 1, inset + 1, ox + inset + 12, inset + 12, fill)
        checked = (i == states - 1)
        if checked:
            check_mark(p, ox + inset + 1, inset + 1, tick)
    return p


def expand_boxes():
    p = canvas(32, 16)
    for i in range(2):
        ox = i * 16
        frame(p, ox + 3, 3, ox + 12, 12, (142, 143, 143))
        rect(p, ox + 4, 4, ox + 11, 11, (252, 252, 252))
        rect(p, ox + 5, 7, ox + 10, 8, (40, 60, 90))
        if i == 0:
            rect(p, ox + 7, 5, ox + 8, 10, (40, 60, 90))
    return p


def expand_button():
    # The expand button's strip, 16 x 16 each: collapsed (a chevron down) and its
    # hot or pressed look, then expanded (a chevron up) and its hot look. The
    # hot look fills the ring; a disabled button is greyed by the button itself.
    ring, fill, chevron, hot_chevron = (120, 150, 190), (214, 230, 248), (40, 80, 140), (20, 55, 110)
    p = canvas(64, 16)
    for i in range(4):
        ox = i * 16
        hot = i % 2 == 1
        up = i >= 2
        for y in range(16):
            for x in range(16):
                d = (x - 7.5) ** 2 + (y - 7.5) ** 2
                if d <= 7.5 ** 2 and d >= 6.2 ** 2:
                    p[y][ox + x] = ring
                elif d < 6.2 ** 2 and hot:
                    p[y][ox + x] = fill
        colour = hot_chevron if hot else chevron
        for k in range(4):
            row = (9 - k) if up else (6 + k)
            for x in (4 + k, 5 + k, 11 - k, 10 - k):
                p[row][ox + x] = colour
    return p


def level_icons():
    # Five shields from green (level 1000) to red (level 5000), with 1-5 bars.
    colours = [(60, 160, 70), (120, 170, 40), (220, 180, 30), (230, 120, 30), (200, 40, 40)]
    p = canvas(80, 16)
    for i, c in enumerate(colours):
        ox = i * 16
        for y in range(1, 15):
            half = 6 if y < 9 else max(1, 6 - (y - 8))
            for x in range(8 - half, 8 + half):
                p[y][ox + x] = c
        for b in range(i + 1):
            rect(p, ox + 5, 3 + b * 2, ox + 11, 4 + b * 2, (255, 255, 255))
    return p


def disc(p, cx, cy, r, colour):
    for y in range(16):
        for x in range(len(p[0])):
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                p[y][x] = colour


def small_images():
    # The console's object images, 16 x 16 each, by index:
    # 0 principal, 1 nothing (placeholder row), 2 server, 3 computer or virtual
    # machine, 4 rule, 5 host, 6 vCenter or infrastructure server, 7 inherited
    # rule, 8 group, 9/10/15 machine with changes (orange, red, blue mark),
    # 11 datastore, 12 network, 13 policy set, 14 warning, 16 machine without
    # an id, 17 datacenter, 18 other object, 19 cluster, 20 resource pool,
    # 21 application.
    count = 22
    p = canvas(16 * count, 16)
    skin, blue, green = (230, 190, 150), (60, 100, 170), (60, 140, 100)
    steel, light, dark = (90, 110, 140), (200, 220, 240), (70, 70, 80)

    def person(ox, body):
        rect(p, ox + 6, 2, ox + 10, 7, skin)
        rect(p, ox + 4, 8, ox + 12, 14, body)

    def server(ox, body=steel):
        rect(p, ox + 3, 2, ox + 13, 14, body)
        rect(p, ox + 5, 4, ox + 11, 5, light)
        rect(p, ox + 5, 7, ox + 11, 8, light)
        rect(p, ox + 10, 11, ox + 12, 12, (80, 220, 90))

    def monitor(ox, screen=(120, 170, 220), edge=dark):
        frame(p, ox + 1, 2, ox + 15, 12, edge)
        rect(p, ox + 2, 3, ox + 14, 11, screen)
        rect(p, ox + 6, 12, ox + 10, 14, edge)

    def key(ox, colour):
        frame(p, ox + 1, 5, ox + 7, 11, colour)
        rect(p, ox + 2, 6, ox + 6, 10, colour)
        rect(p, ox + 3, 7, ox + 5, 9, MAGENTA)
        rect(p, ox + 7, 7, ox + 15, 9, colour)
        rect(p, ox + 11, 9, ox + 13, 12, colour)
        rect(p, ox + 13, 9, ox + 15, 11, colour)

    ox = 0
    person(ox, blue)
    ox = 16
    frame(p, ox + 3, 3, ox + 13, 13, (160, 160, 160))
    rect(p, ox + 5, 7, ox + 11, 9, (160, 160, 160))
    ox = 32
    server(ox)
    ox = 48
    monitor(ox)
    ox = 64
    key(ox, (200, 150, 30))
    ox = 80
    for top in (3, 9):
        rect(p, ox + 1, top, ox + 15, top + 5, steel)
        rect(p, ox + 3, top + 2, ox + 9, top + 3, light)
        rect(p, ox + 12, top + 2, ox + 14, top + 3, (80, 220, 90))
    ox = 96
    server(ox)
    disc(p, ox + 11, 11, 4, (40, 120, 210))
    rect(p, ox + 7, 11, ox + 16, 12, light)
    rect(p, ox + 11, 7, ox + 12, 16, light)
    ox = 112
    key(ox, (150, 150, 150))
    ox = 128
    rect(p, ox + 2, 3, ox + 6, 7, skin); rect(p, ox + 1, 8, ox + 7, 13, green)
    rect(p, ox + 9, 3, ox + 13, 7, skin); rect(p, ox + 8, 8, ox + 14, 13, blue)
    for ox, mark in ((144, (240, 150, 30)), (160, (210, 40, 40)), (240, (40, 90, 220))):
        monitor(ox)
        rect(p, ox + 10, 9, ox + 16, 15, mark)
    ox = 176
    rect(p, ox + 3, 4, ox + 13, 13, (150, 110, 60))
    rect(p, ox + 4, 2, ox + 12, 4, (190, 150, 90))
    rect(p, ox + 4, 13, ox + 12, 14, (120, 85, 45))
    rect(p, ox + 3, 7, ox + 13, 8, (190, 150, 90))
    rect(p, ox + 3, 10, ox + 13, 11, (190, 150, 90))
    ox = 192
    for (cx, cy) in ((3, 3), (12, 3), (8, 12)):
        rect(p, ox + cx - 2, cy - 2, ox + cx + 2, cy + 2, green)
    rect(p, ox + 3, 3, ox + 13, 4, dark)
    rect(p, ox + 7, 4, ox + 9, 11, dark)
    ox = 208
    for d in (4, 2, 0):
        frame(p, ox + 2 + d, 1 + (4 - d), ox + 11 + d, 12 + (4 - d) - 1, dark)
        rect(p, ox + 3 + d, 2 + (4 - d), ox + 10 + d, 11 + (4 - d) - 1, (250, 250, 240))
    rect(p, ox + 4, 8, ox + 10, 9, blue); rect(p, ox + 4, 11, ox + 10, 12, blue)
    ox = 224
    for y in range(2, 15):
        half = (y - 1) // 2 + 1
        for x in range(8 - half, 8 + half):
            p[y][ox + x] = (235, 190, 30)
    rect(p, ox + 7, 6, ox + 9, 11, (40, 40, 40)); rect(p, ox + 7, 12, ox + 9, 14, (40, 40, 40))
    ox = 256
    monitor(ox, (190, 190, 190), (130, 130, 130))
    ox = 272
    rect(p, ox + 2, 3, ox + 14, 15, (150, 150, 160))
    for y in (5, 9):
        for x in (4, 7, 10):
            rect(p, ox + x, y, ox + x + 2, y + 2, light)
    rect(p, ox + 6, 12, ox + 10, 15, dark)
    ox = 288
    rect(p, ox + 1, 3, ox + 7, 5, (220, 170, 60))
    rect(p, ox + 1, 5, ox + 15, 14, (240, 200, 80))
    ox = 304
    for (x, y) in ((1, 2), (9, 2), (5, 9)):
        rect(p, ox + x, y, ox + x + 6, y + 5, steel)
        rect(p, ox + x + 1, y + 2, ox + x + 5, y + 3, light)
    ox = 320
    disc(p, ox + 8, 8, 6, (90, 160, 90))
    for y in range(2, 9):
        for x in range(8, 15):
            if (x - 8) ** 2 + (y - 8) ** 2 <= 36:
                p[y][ox + x] = (200, 230, 200)
    ox = 336
    frame(p, ox + 2, 2, ox + 14, 14, blue)
    rect(p, ox + 3, 3, ox + 13, 13, light)
    for (x, y) in ((4, 4), (9, 4), (4, 9), (9, 9)):
        rect(p, ox + x, y, ox + x + 3, y + 3, blue)
    return p


def clear_button():
    # Two 16 x 16 images: the idle magnifier and the checked (text present) cross.
    p = canvas(32, 16)
    grey = (120, 130, 140)
    for y in range(16):
        for x in range(16):
            if 9 <= (x - 6) ** 2 + (y - 6) ** 2 <= 20:
                p[y][x] = grey
    for d in range(4):
        rect(p, 9 + d, 9 + d, 11 + d, 11 + d, grey)
    red = (190, 60, 60)
    for d in range(8):
        p[4 + d][16 + 4 + d] = red
        p[4 + d][16 + 5 + d] = red
        p[4 + d][16 + 11 - d] = red
        p[4 + d][16 + 10 - d] = red
    return p


def main():
    write_bmp(os.path.join(HERE, "check-boxes-113.bmp"),
              check_boxes(13, (28, 81, 128), (255, 255, 255), (33, 161, 33)))
    write_bmp(os.path.join(HERE, "check-boxes-disabled-328.bmp"),
              check_boxes(13, (176, 176, 176), (236, 236, 236), (160, 160, 160)))
    write_bmp(os.path.join(HERE, "expand-boxes-409.bmp"), expand_boxes())
    write_bmp(os.path.join(HERE, "expand-button-410.bmp"), expand_button())
    write_bmp(os.path.join(HERE, "level-icons-307.bmp"), level_icons())
    write_bmp(os.path.join(HERE, "state-images-313.bmp"),
              check_boxes(16, (28, 81, 128), (255, 255, 255), (33, 161, 33), states=3, first_blank=True))
    write_bmp(os.path.join(HERE, "check-boxes-disabled-327.bmp"),
              check_boxes(16, (176, 176, 176), (236, 236, 236), (160, 160, 160)))
    write_bmp(os.path.join(HERE, "small-images-121.bmp"), small_images())
    write_bmp(os.path.join(HERE, "clear-button-901.bmp"), clear_button())


if __name__ == "__main__":
    main()
