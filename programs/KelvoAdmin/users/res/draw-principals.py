#!/usr/bin/env python3
# Draws bitmap 308, the principal icons of the users lists: eight 16 x 16
# images in a strip on the mask colour (magenta): 0 principal, 1 locked,
# 2 root administrator, 3 computer, 4 locked computer, 5 and 6 the same with
# role bit 0x10, 7 security administrator. Run it to rewrite principals-308.bmp.
import struct

W, H, N = 16, 16, 8
MASK = (255, 0, 255)
img = [[MASK] * (W * N) for _ in range(H)]

def put(i, x, y, c):
    if 0 <= x < W and 0 <= y < H:
        img[y][i * W + x] = c

def person(i, body, head):
    for y in range(2, 7):
        for x in range(5, 11):
            if (x - 7.5) ** 2 + (y - 4.5) ** 2 <= 6.5:
                put(i, x, y, head)
    for y in range(8, 15):
        for x in range(3, 13):
            if abs(x - 7.5) <= 2.5 + (y - 8) * 0.5:
                put(i, x, y, body)

def screen(i, frame, face):
    for y in range(2, 11):
        for x in range(1, 15):
            edge = y in (2, 10) or x in (1, 14)
            put(i, x, y, frame if edge else face)
    for x in range(5, 11):
        put(i, x, 12, frame)
    for x in range(3, 13):
        put(i, x, 13, frame)

def lock(i):
    red = (200, 30, 30)
    for y in range(10, 16):
        for x in range(9, 16):
            put(i, x, y, red)
    for x in (10, 14):
        for y in range(7, 10):
            put(i, x, y, red)
    for x in range(10, 15):
        put(i, x, 7, red)

def badge(i, c):
    for y in range(9, 16):
        for x in range(9, 16):
            if (x - 12) ** 2 + (y - 12) ** 2 <= 9:
                put(i, x, y, c)

blue, skin, grey, dark = (40, 90, 170), (240, 200, 160), (140, 150, 160), (60, 60, 70)
person(0, blue, skin)
person(1, blue, skin); lock(1)
person(2, (150, 40, 40), skin); badge(2, (230, 180, 30))
screen(3, dark, (120, 170, 220))
screen(4, dark, (120, 170, 220)); lock(4)
person(5, (40, 140, 70), skin)
screen(6, dark, (120, 200, 140))
person(7, (150, 40, 40), skin)

row = (W * N * 3 + 3) & ~3
data = b""
for y in range(H - 1, -1, -1):
    line = b"".join(bytes((b, g, r)) for (r, g, b) in img[y])
    data += line + b"\0" * (row - len(line))
header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, W * N, H, 1, 24, 0, len(data), 2835, 2835, 0, 0)
open(__file__.replace("draw-principals.py", "principals-308.bmp"), "wb").write(header + info + data)
