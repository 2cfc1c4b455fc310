"""What the resource drawing scripts share: writing a picture as a 24-bit BMP.

`pixels` is a list of rows, top first, each a list of (r, g, b) tuples; the
file is bottom-up with rows padded to four bytes, as the resource compiler and
the window layer read it.
"""
import struct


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


MAGENTA = (255, 0, 255)  # the transparent colour of the masked pictures


def grey(colour):
    """The disabled look: the colour's luma, lightened towards white."""
    r, g, b = colour
    y = int(0.299 * r + 0.587 * g + 0.114 * b)
    y = min(255, 110 + y * 120 // 255)
    return (y, y, y)


def pixels(palette, rows, convert=None, size=16):
    """A picture drawn as text: one string a row, '.' (or ' ') transparent,
    every other letter a colour of `palette`; `convert` maps each colour (the
    disabled look, say). The rows and their lengths must be `size`."""
    out = []
    for row in rows:
        assert len(row) == size, row
        line = []
        for ch in row:
            colour = MAGENTA if ch in ". " else palette[ch]
            if convert and colour != MAGENTA:
                colour = convert(colour)
            line.append(colour)
        out.append(line)
    assert len(out) == size
    return out
