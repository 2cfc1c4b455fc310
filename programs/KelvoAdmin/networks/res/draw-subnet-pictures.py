#!/usr/bin/env python3
"""Draws the pictures beside the protected subnets dialog's commands as 24-bit
BMP, 16 x 16, magenta transparent: 4621 add (a green plus), 4622 change (a
pencil), 4623 remove (a red cross).

Run by hand when a picture changes; the files it writes beside this script are
the reviewed results.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../res"))
from bitmaps import pixels, write_bmp  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# '.' transparent; other letters name a colour of the picture's palette.
PICTURES = {
    "add-4621": ({"g": (40, 150, 60), "d": (20, 95, 35)}, [
        "................",
        "................",
        "......dddd......",
        "......dggd......",
        "......dggd......",
        "......dggd......",
        "..dddddggddddd..",
        "..dggggggggggd..",
        "..dggggggggggd..",
        "..dddddggddddd..",
        "......dggd......",
        "......dggd......",
        "......dggd......",
        "......dddd......",
        "................",
        "................",
    ]),
    "change-4622": ({"y": (235, 180, 40), "d": (120, 80, 20), "p": (240, 170, 150), "k": (60, 60, 60)}, [
        "................",
        "...........dd...",
        "..........dppd..",
        ".........dyypd..",
        "........dyyyd...",
        ".......dyyyd....",
        "......dyyyd.....",
        ".....dyyyd......",
        "....dyyyd.......",
        "...dyyyd........",
        "..dkyyd.........",
        "..dkkd..........",
        "..ddd...........",
        "................",
        "................",
        "................",
    ]),
    "remove-4623": ({"r": (210, 50, 40), "d": (140, 25, 20)}, [
        "................",
        "................",
        "..dd.......dd...",
        "..drd.....drd...",
        "...drd...drd....",
        "....drd.drd.....",
        ".....drdrd......",
        "......drd.......",
        ".....drdrd......",
        "....drd.drd.....",
        "...drd...drd....",
        "..drd.....drd...",
        "..dd.......dd...",
        "................",
        "................",
        "................",
    ]),
}


def main():
    for name, (palette, rows) in PICTURES.items():
        write_bmp(os.path.join(HERE, "subnet-%s.bmp" % name), pixels(palette, rows))


if __name__ == "__main__":
    main()
