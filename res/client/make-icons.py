#!/usr/bin/env python3
"""Writes the client's two tray icons (16x16 and 32x32, 32 bits with alpha):
a shield in the product's blue (connected) and in grey (disconnected).
Run from this folder; the .ico files are kept in git."""
import struct


def shield(size, rgb):
    px = []
    for y in range(size):
        row = []
        for x in range(size):
            # A shield: a flat top, straight sides down to two thirds, a point below.
            u = (x + 0.5) / size * 2 - 1
            v = (y + 0.5) / size
            half = 0.8 if v < 0.62 else 0.8 * (1 - (v - 0.62) / 0.36)
            inside = 0.08 < v < 0.98 and abs(u) <= half
            edge = inside and (abs(u) > half - 2.2 / size or v < 0.08 + 2.2 / size)
            mark = abs(u) < 0.16 and 0.3 < v < 0.7 or abs(v - 0.5) < 0.08 and abs(u) < 0.45
            if not inside:
                row.append((0, 0, 0, 0))
            elif edge:
                row.append((int(rgb[0] * 0.6), int(rgb[1] * 0.6), int(rgb[2] * 0.6), 255))
            elif mark:
                row.append((255, 255, 255, 255))
            else:
                row.append(rgb + (255,))
        px.append(row)
    return px


def image(size, rgb):
    px = shield(size, rgb)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    data = b''.join(struct.pack('BBBB', b, g, r, a) for row in reversed(px) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    mask = b''
    for row in reversed(px):
        bits = 0
        out = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                out[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(out)
    return header + data + mask


def write(name, rgb):
    sizes = [16, 32]
    images = [image(s, rgb) for s in sizes]
    out = struct.pack('<HHH', 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, im in zip(sizes, images):
        out += struct.pack('<BBBBHHII', s, s, 0, 0, 1, 32, len(im), offset)
        offset += len(im)
    with open(name, 'wb') as f:
        f.write(out + b''.join(images))


write('connected.ico', (51, 122, 204))
write('disconnected.ico', (134, 142, 150))
