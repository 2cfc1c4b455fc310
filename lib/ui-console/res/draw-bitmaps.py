#!/usr/bin/env python3
"""Draws the console's shared bitmaps (24-bit BMP strips, magenta transparent).

Run by hand when a picture changes; the BMP files beside this script are the
reviewed results: 113/328 list check boxes, 409 expand boxes, 307 marker level
icons, 313/327 the marker dialog's state images and disabled check boxes, 121 the
small images of servers and principals, 901 the filter box's clear button.
"""
import os
import struct

MAGENTA = (255, 0, 255)
HERE = os.path.dirname(os.path.abspath(__file__))


def write_bmp(path, pixels):
    h = len(pixels)
    w = len(pixels[0])
    row = (w * 3 + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray()
        for (r, g, b) in pixels[y]:
            line += bytes((b, g, r))
        line += b"\0" * (row - w * 3)
        data += line
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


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


def small_images():
    # 0 server, 1 principal, 2 group, 3 virtual machine.
    p = canvas(64, 16)
    rect(p, 3, 2, 13, 14, (90, 110, 140)); rect(p, 5, 4, 11, 5, (200, 220, 240)); rect(p, 5, 7, 11, 8, (200, 220, 240))
    rect(p, 10, 11, 12, 12, (80, 220, 90))
    ox = 16
    rect(p, ox + 6, 2, ox + 10, 7, (230, 190, 150)); rect(p, ox + 4, 8, ox + 12, 14, (60, 100, 170))
    ox = 32
    rect(p, ox + 2, 3, ox + 6, 7, (230, 190, 150)); rect(p, ox + 1, 8, ox + 7, 13, (60, 140, 100))
    rect(p, ox + 9, 3, ox + 13, 7, (230, 190, 150)); rect(p, ox + 8, 8, ox + 14, 13, (60, 100, 170))
    ox = 48
    frame(p, ox + 1, 2, ox + 15, 12, (70, 70, 80)); rect(p, ox + 2, 3, ox + 14, 11, (120, 170, 220))
    rect(p, ox + 6, 12, ox + 10, 14, (70, 70, 80))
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
    write_bmp(os.path.join(HERE, "level-icons-307.bmp"), level_icons())
    write_bmp(os.path.join(HERE, "state-images-313.bmp"),
              check_boxes(16, (28, 81, 128), (255, 255, 255), (33, 161, 33), states=3, first_blank=True))
    write_bmp(os.path.join(HERE, "check-boxes-disabled-327.bmp"),
              check_boxes(16, (176, 176, 176), (236, 236, 236), (160, 160, 160)))
    write_bmp(os.path.join(HERE, "small-images-121.bmp"), small_images())
    write_bmp(os.path.join(HERE, "clear-button-901.bmp"), clear_button())


if __name__ == "__main__":
    main()
