#!/usr/bin/env python3
"""Draws the administrator wizards' icons (id 107) as 32x32 and 16x16 .ico files:
KelvoForest's two arrows between two servers, KelvoCluster's two servers with a
switch arrow. Run from this folder; the .ico files are committed."""
import struct


def ico(images):
    """images: list of (size, rows) where rows[y][x] = (r, g, b, a), top row first."""
    header = struct.pack('<HHH', 0, 1, len(images))
    entries, blobs = b'', b''
    offset = 6 + 16 * len(images)
    for size, rows in images:
        xor = b''.join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
        mask_row = ((size + 31) // 32) * 4
        mask = b'\0' * (mask_row * size)
        bih = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        blob = bih + xor + mask
        entries += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        blobs += blob
    return header + entries + blobs


def canvas(size):
    return [[(0, 0, 0, 0)] * size for _ in range(size)]


def rect(c, x0, y0, x1, y1, colour):
    for y in range(max(0, y0), min(len(c), y1)):
        for x in range(max(0, x0), min(len(c), x1)):
            c[y][x] = colour


def server(c, x, y, w, h, s):
    rect(c, x, y, x + w, y + h, (40, 60, 120, 255))
    rect(c, x + s, y + s, x + w - s, y + h - s, (90, 130, 210, 255))
    for k in range(1, 3):
        ly = y + k * h // 3
        rect(c, x + s, ly, x + w - s, ly + max(1, s // 2), (40, 60, 120, 255))


def arrow(c, x0, x1, y, t, colour, right=True):
    rect(c, x0, y - t // 2, x1, y + (t + 1) // 2, colour)
    tip, base = (x1, x1 - 2 * t) if right else (x0, x0 + 2 * t)
    for k in range(2 * t):
        xx = base + k if right else base - k
        half = 2 * t - k
        rect(c, xx, y - half // 2 - t // 2, xx + 1, y + half // 2 + (t + 1) // 2, colour)


def forest(size):
    c = canvas(size)
    u = size // 16
    server(c, 0, 3 * u, 5 * u, 10 * u, max(1, u // 2))
    server(c, 11 * u, 3 * u, 5 * u, 10 * u, max(1, u // 2))
    arrow(c, 5 * u, 11 * u, 6 * u, max(1, u), (30, 160, 60, 255), True)
    arrow(c, 5 * u, 11 * u, 10 * u, max(1, u), (30, 160, 60, 255), False)
    return c


def cluster(size):
    c = canvas(size)
    u = size // 16
    server(c, 1 * u, 1 * u, 6 * u, 14 * u, max(1, u // 2))
    server(c, 9 * u, 1 * u, 6 * u, 14 * u, max(1, u // 2))
    rect(c, 6 * u, 12 * u, 10 * u, 13 * u + max(1, u // 2), (220, 120, 20, 255))
    arrow(c, 6 * u, 10 * u, 4 * u, max(1, u), (220, 120, 20, 255), True)
    return c


for name, draw in (('forest.ico', forest), ('cluster.ico', cluster)):
    with open(name, 'wb') as f:
        f.write(ico([(32, draw(32)), (16, draw(16))]))
