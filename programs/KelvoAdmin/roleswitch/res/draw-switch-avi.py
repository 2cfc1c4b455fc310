#!/usr/bin/env python3
"""Draws clip 1345, the role-switch dialog's animation: two servers side by side
and three dots travelling from the left one to the right one, twelve frames of
96 x 24 pixels, 24-bit uncompressed, 80 ms a frame. The ground is white (the
dialog's background; the control shows the first pixel's colour transparent).

Run by hand when the picture changes; switch-1345.avi beside this script is the
reviewed result.
"""
import os
import struct

W, H, FRAMES, FRAME_MS = 96, 24, 12, 80
WHITE = (255, 255, 255)
BODY = (60, 127, 177)
DARK = (44, 98, 139)
LIGHT = (167, 217, 245)
LAMP = (120, 200, 80)
DOT = (104, 179, 219)


def server(pix, x0):
    for y in range(3, 21):
        for x in range(x0, x0 + 14):
            edge = y in (3, 20) or x in (x0, x0 + 13)
            pix[y][x] = DARK if edge else BODY
    for slot in (6, 11, 16):
        for x in range(x0 + 3, x0 + 11):
            pix[slot][x] = LIGHT
        pix[slot][x0 + 11] = LAMP


def frame(n):
    pix = [[WHITE] * W for _ in range(H)]
    server(pix, 4)
    server(pix, W - 18)
    left, right = 22, W - 22
    span = right - left
    for k in range(3):
        pos = left + ((n * span // FRAMES) + k * span // 3) % span
        for y in range(10, 14):
            for x in range(pos, min(pos + 4, right + 1)):
                pix[y][x] = DOT
    return pix


def bgr_rows(pix):
    row = (W * 3 + 3) & ~3
    out = bytearray()
    for y in range(H - 1, -1, -1):
        line = bytearray()
        for (r, g, b) in pix[y]:
            line += bytes((b, g, r))
        out += line + b"\0" * (row - W * 3)
    return bytes(out)


def chunk(fourcc, data):
    pad = b"\0" if len(data) & 1 else b""
    return fourcc + struct.pack("<I", len(data)) + data + pad


def lst(kind, data):
    return chunk(b"LIST", kind + data)


def main():
    frames = [bgr_rows(frame(n)) for n in range(FRAMES)]
    size = len(frames[0])
    avih = struct.pack("<IIIIIIIIII", FRAME_MS * 1000, 0, 0, 0x10, FRAMES, 0, 1, size, W, H) + b"\0" * 16
    strh = (b"vids" + b"DIB " + struct.pack("<IHHIIIIIIIII", 0, 0, 0, 0, 1, 1000 // FRAME_MS, 0, FRAMES, size,
                                             0xFFFFFFFF, 0, 0) + struct.pack("<hhhh", 0, 0, W, H))
    strf = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, size, 0, 0, 0, 0)
    hdrl = lst(b"hdrl", chunk(b"avih", avih) + lst(b"strl", chunk(b"strh", strh) + chunk(b"strf", strf)))
    movi = lst(b"movi", b"".join(chunk(b"00db", f) for f in frames))
    body = b"AVI " + hdrl + movi
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "switch-1345.avi")
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


if __name__ == "__main__":
    main()
