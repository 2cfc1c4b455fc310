#!/usr/bin/env python3
"""Draws the changes viewer's pictures: the 46 panel pictures (32 x 32 RGBA PNG)
and the header strip's picture (471) and tile (472) as 24-bit BMP.

Run by hand when a picture changes; the files it writes beside this script are
the reviewed results. Each device type has its colour and a short label; an
added device carries a green plus, a removed one a red minus. "category.png"
and "level.png" are placeholders the dialog replaces at run time.
"""
import os
import struct
import zlib
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../res"))
from bitmaps import write_bmp as bmp  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "pictures")

# A 3 x 5 pixel font for the labels.
FONT = {
    "A": ["010", "101", "111", "101", "101"], "B": ["110", "101", "110", "101", "110"],
    "C": ["011", "100", "100", "100", "011"], "D": ["110", "101", "101", "101", "110"],
    "E": ["111", "100", "110", "100", "111"], "F": ["111", "100", "110", "100", "100"],
    "G": ["011", "100", "101", "101", "011"], "H": ["101", "101", "111", "101", "101"], "I": ["111", "010", "010", "010", "111"],
    "L": ["100", "100", "100", "100", "111"], "M": ["101", "111", "111", "101", "101"],
    "N": ["101", "111", "111", "111", "101"], "O": ["010", "101", "101", "101", "010"],
    "P": ["110", "101", "110", "100", "100"], "R": ["110", "101", "110", "101", "101"],
    "S": ["011", "100", "010", "001", "110"], "T": ["111", "010", "010", "010", "010"],
    "U": ["101", "101", "101", "101", "111"], "V": ["101", "101", "101", "101", "010"],
    "X": ["101", "101", "010", "101", "101"], "?": ["110", "001", "010", "000", "010"],
}

# base name -> (label, colour)
DEVICES = {
    "unknown": ("?", (120, 120, 120)), "mem": ("MEM", (46, 125, 50)), "cpu": ("CPU", (21, 101, 192)),
    "video": ("VID", (106, 27, 154)), "vmci": ("VCI", (0, 131, 143)), "vmsafe": ("VS", (69, 90, 100)),
    "logging": ("LOG", (93, 64, 55)), "isolation": ("ISO", (183, 28, 28)), "vixapi": ("VIX", (55, 71, 79)),
    "usb": ("USB", (40, 53, 147)), "hd": ("HD", (78, 52, 46)), "cd": ("CD", (0, 105, 92)),
    "flop": ("FD", (130, 119, 23)), "net": ("NET", (1, 87, 155)), "parallport": ("LPT", (74, 20, 140)),
    "serial": ("COM", (191, 54, 12)), "scsidevice": ("SD", (51, 105, 30)), "scsictrl": ("SCS", (13, 71, 161)),
    "SATA_": ("SAT", (136, 14, 79)), "IDE_": ("IDE", (62, 39, 35)),
    "files": ("FIL", (245, 127, 23)), "guestfiles": ("GF", (230, 81, 0)),
}
TRIPLES = ["usb", "hd", "cd", "flop", "net", "parallport", "serial", "scsidevice", "scsictrl", "SATA_", "IDE_"]


def png(path, w, h, pixels):
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in pixels)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def canvas(w, h, fill):
    return [[fill for _ in range(w)] for _ in range(h)]


def box(p, x0, y0, x1, y1, colour):
    for y in range(y0, y1):
        for x in range(x0, x1):
            p[y][x] = colour


def rounded(p, x0, y0, x1, y1, colour):
    box(p, x0 + 1, y0, x1 - 1, y1, colour)
    box(p, x0, y0 + 1, x1, y1 - 1, colour)


def text(p, label, cx, cy, scale, colour):
    width = (len(label) * 4 - 1) * scale
    x = cx - width // 2
    for ch in label:
        for gy, line in enumerate(FONT[ch]):
            for gx, bit in enumerate(line):
                if bit == "1":
                    box(p, x + gx * scale, cy + gy * scale, x + (gx + 1) * scale, cy + (gy + 1) * scale, colour)
        x += 4 * scale


def device(label, colour, badge):
    p = canvas(32, 32, (0, 0, 0, 0))
    dark = tuple(max(0, c - 50) for c in colour) + (255,)
    rounded(p, 1, 3, 31, 29, dark)
    rounded(p, 2, 4, 30, 28, colour + (255,))
    # Two letters at twice the size; three at twice the width would not fit.
    scale = 2 if len(label) <= 3 else 1
    text(p, label, 16, 9 if badge else 11, scale, (255, 255, 255, 255))
    if badge:
        fill = (46, 160, 67, 255) if badge == "+" else (211, 47, 47, 255)
        rounded(p, 19, 19, 32, 32, (255, 255, 255, 255))
        rounded(p, 20, 20, 31, 31, fill)
        box(p, 22, 25, 29, 26, (255, 255, 255, 255))
        if badge == "+":
            box(p, 25, 22, 26, 29, (255, 255, 255, 255))
    return p


def main():
    os.makedirs(OUT, exist_ok=True)
    for base, (label, colour) in DEVICES.items():
        png(os.path.join(OUT, base + ".png"), 32, 32, device(label, colour, None))
        if base in TRIPLES:
            png(os.path.join(OUT, base + "add.png" if base.endswith("_") else base + "_add.png"), 32, 32,
                device(label, colour, "+"))
            png(os.path.join(OUT, base + "del.png" if base.endswith("_") else base + "_del.png"), 32, 32,
                device(label, colour, "-"))
    # The marker pictures: replaced at run time by the device's own.
    cat = canvas(18, 18, (255, 255, 255, 255))
    box(cat, 1, 1, 17, 17, (200, 200, 200, 255))
    png(os.path.join(OUT, "category.png"), 18, 18, cat)
    png(os.path.join(OUT, "level.png"), 18, 18, canvas(18, 18, (228, 239, 255, 255)))

    # Header picture 471: a shield with a check mark over the strip's blue; tile 472.
    top, bottom = (225, 236, 250), (190, 210, 238)
    def shade(y, h):
        return tuple(top[i] + (bottom[i] - top[i]) * y // (h - 1) for i in range(3))
    h = 48
    head = [[shade(y, h) for _ in range(160)] for y in range(h)]
    for y in range(6, 42):
        half = 14 if y < 28 else max(0, 14 - (y - 28))
        for x in range(24 - half, 24 + half):
            head[y][x] = (21, 101, 192)
    for i in range(8):
        box(head, 15 + i, 22 + i, 17 + i, 25 + i, (255, 255, 255))
    for i in range(12):
        box(head, 22 + i, 29 - i, 24 + i, 32 - i, (255, 255, 255))
    text(head, "VMX", 100, 17, 3, (21, 101, 192))
    bmp(os.path.join(HERE, "header-471.bmp"), head)
    bmp(os.path.join(HERE, "header-tile-472.bmp"), [[shade(y, h) for _ in range(8)] for y in range(h)])


if __name__ == "__main__":
    main()
