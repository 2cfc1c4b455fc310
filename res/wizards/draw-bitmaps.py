#!/usr/bin/env python3
"""Draws the settings synchronisation wizard's bitmaps as 24-bit BMP files on a
magenta (transparent) ground, each a row of 16 x 16 squares:
  130  the target list's check boxes: unticked, ticked;
  131  the same, disabled (greyed);
  132  the targets page's "add" picture: disabled (grey), enabled (green plus);
  133  the "remove" picture: disabled (grey), enabled (red cross).
Run from this folder when a picture changes; the .bmp files are committed."""
import os
import struct

MAGENTA = (255, 0, 255)
S = 16


def blank():
    return [[MAGENTA] * S for _ in range(S)]


def check_box(ticked, frame, fill, mark):
    px = blank()
    for y in range(2, 15):
        for x in range(1, 14):
            edge = x in (1, 13) or y in (2, 14)
            px[y][x] = frame if edge else fill
    if ticked:
        # A check mark: down from (3,8) to (6,11), then up to (11,5), two pixels thick.
        points = [(3, 8), (4, 9), (5, 10), (6, 11), (7, 10), (8, 9), (9, 8), (10, 7), (11, 6), (11, 5)]
        for (x, y) in points:
            for dy in (0, -1):
                px[y + dy][x] = mark
    return px


def plus(colour, outline):
    px = blank()
    for y in range(S):
        for x in range(S):
            arm = (6 <= x <= 9 and 2 <= y <= 13) or (6 <= y <= 9 and 2 <= x <= 13)
            if arm:
                px[y][x] = colour
    for y in range(S):
        for x in range(S):
            if px[y][x] == MAGENTA and any(
                    0 <= x + dx < S and 0 <= y + dy < S and px[y + dy][x + dx] == colour
                    for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
                px[y][x] = outline
    return px


def cross(colour, outline):
    px = blank()
    for y in range(S):
        for x in range(S):
            if 3 <= x <= 12 and 3 <= y <= 12 and (abs(x - y) <= 1 or abs(x + y - 15) <= 1):
                px[y][x] = colour
    for y in range(S):
        for x in range(S):
            if px[y][x] == MAGENTA and any(
                    0 <= x + dx < S and 0 <= y + dy < S and px[y + dy][x + dx] == colour
                    for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
                px[y][x] = outline
    return px


def write(name, squares):
    w, h = S * len(squares), S
    row = (w * 3 + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray()
        for square in squares:
            for (r, g, b) in square[y]:
                line += bytes((b, g, r))
        data += line + b"\0" * (row - w * 3)
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name), "wb") as f:
        f.write(header + info + data)


def main():
    frame, fill, mark = (28, 81, 128), (255, 255, 255), (33, 161, 33)
    grey_frame, grey_fill, grey_mark = (160, 160, 160), (236, 236, 236), (160, 160, 160)
    write("checks-130.bmp", [check_box(False, frame, fill, mark), check_box(True, frame, fill, mark)])
    write("checks-131.bmp", [check_box(False, grey_frame, grey_fill, grey_mark),
                             check_box(True, grey_frame, grey_fill, grey_mark)])
    write("add-132.bmp", [plus((190, 190, 190), (140, 140, 140)), plus((60, 170, 60), (20, 100, 20))])
    write("remove-133.bmp", [cross((190, 190, 190), (140, 140, 140)), cross((215, 50, 40), (140, 20, 20))])


if __name__ == "__main__":
    main()
