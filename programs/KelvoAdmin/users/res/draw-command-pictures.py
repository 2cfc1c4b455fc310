#!/usr/bin/env python3
"""Draws the pictures beside the users page's commands as 24-bit BMP, magenta
transparent.

A picture beside a command that is disabled with the selection holds two
16 x 16 images side by side: the disabled one (grey) first, the enabled one
(colour) second, as the page's masked bitmaps show them. The pictures of the
commands that are always there (add from the directory, new principal,
refresh) are one colour image.

Run by hand when a picture changes; the files it writes beside this script are
the reviewed results.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../res"))
from bitmaps import MAGENTA, grey, pixels, write_bmp  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# name-id: (palette, rows, two images). '.' is transparent; other letters name
# a colour of the picture's palette.
PICTURES = {
    # add from the directory: a folder tree with a plus
    "directory-5101": ({"y": (235, 180, 60), "d": (150, 105, 20), "g": (40, 150, 60), "G": (20, 95, 35)}, [
        "................",
        ".dddd...........",
        ".dyyyd..........",
        ".dyyyyddddd.....",
        ".dyyyyyyyyd.....",
        ".dyyyyyyyyd.....",
        ".dyyyyyyyyd.....",
        ".dddddddddd.....",
        "...d............",
        "...d.....GGG....",
        "...d.....GgG....",
        "...dddGGGGgGGGG.",
        ".......GgggggggG",
        ".......GGGGgGGGG",
        ".........GgG....",
        ".........GGG....",
    ], False),
    # new principal: a person with a plus
    "newprincipal-5102": ({"s": (240, 200, 160), "b": (40, 90, 170), "d": (20, 50, 110), "g": (40, 150, 60),
                          "G": (20, 95, 35)}, [
        "................",
        "....dddd........",
        "...dssssd.......",
        "...dssssd.......",
        "...dssssd.......",
        "....dddd........",
        "...dbbbbd.......",
        "..dbbbbbbd..GGG.",
        ".dbbbbbbbbd.GgG.",
        ".dbbbbbbbGGGGgGG",
        ".dbbbbbbbGgggggG",
        ".dbbbbbbbGGGGgGG",
        ".dddddddddd.GgG.",
        "............GGG.",
        "................",
        "................",
    ], False),
    # remove: a red cross
    "remove-5103": ({"r": (210, 50, 40), "d": (140, 25, 20)}, [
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
    ], True),
    # properties: a card with lines
    "properties-5104": ({"w": (255, 255, 255), "d": (90, 100, 120), "l": (120, 160, 210), "b": (40, 90, 170)}, [
        "................",
        ".dddddddddddddd.",
        ".dwwwwwwwwwwwwd.",
        ".dwbbwllllllwwd.",
        ".dwbbwwwwwwwwwd.",
        ".dwwwwwwwwwwwwd.",
        ".dwbbwllllllwwd.",
        ".dwbbwwwwwwwwwd.",
        ".dwwwwwwwwwwwwd.",
        ".dwbbwllllllwwd.",
        ".dwbbwwwwwwwwwd.",
        ".dwwwwwwwwwwwwd.",
        ".dddddddddddddd.",
        "................",
        "................",
        "................",
    ], True),
    # reset password: a key
    "password-5105": ({"y": (235, 180, 40), "d": (140, 100, 10)}, [
        "................",
        "................",
        "..dddd..........",
        ".dyyyyd.........",
        "dyyddyyd........",
        "dydd.dyddddddddd",
        "dyd...dyyyyyyyyd",
        "dydd.dyddddyydyd",
        "dyyddyyd...dd.dd",
        ".dyyyyd.........",
        "..dddd..........",
        "................",
        "................",
        "................",
        "................",
        "................",
    ], True),
    # security marker: a tag with its hole
    "marker-5106": ({"o": (240, 140, 20), "d": (160, 80, 10), "w": (255, 255, 255)}, [
        "................",
        "..ddddddd.......",
        "..dooooood......",
        "..doowooood.....",
        "..dowwwooood....",
        "..doowooooood...",
        "..dooooooooood..",
        "..ddooooooooood.",
        "...ddoooooooood.",
        "....ddoooooood..",
        ".....ddoooood...",
        "......ddoood....",
        ".......ddod.....",
        "........dd......",
        "................",
        "................",
    ], True),
    # export the list: a page with an arrow out of it
    "export-5107": ({"w": (255, 255, 255), "d": (90, 100, 120), "l": (120, 160, 210), "b": (30, 120, 200),
                     "B": (20, 70, 140)}, [
        "................",
        ".ddddddddd......",
        ".dwwwwwwwd......",
        ".dwllllwwd......",
        ".dwwwwwwwd.B....",
        ".dwllllwwd.BB...",
        ".dwwwwwBBBBBbB..",
        ".dwlllwBbbbbbbB.",
        ".dwwwwwBBBBBbB..",
        ".dwllllwwd.BB...",
        ".dwwwwwwwd.B....",
        ".dwllllwwd......",
        ".dwwwwwwwd......",
        ".ddddddddd......",
        "................",
        "................",
    ], True),
    # account policies: a shield with a tick
    "policies-5108": ({"b": (40, 90, 170), "d": (20, 50, 110), "w": (255, 255, 255)}, [
        "................",
        ".......dd.......",
        ".....ddbbdd.....",
        "..dddbbbbbbddd..",
        "..dbbbbbbbbbbd..",
        "..dbbbbbbbbwbd..",
        "..dbbbbbbbwwbd..",
        "..dbwbbbbwwbbd..",
        "..dbwwbbwwbbbd..",
        "...dbwwwwbbbd...",
        "...dbbwwbbbbd...",
        "....dbbbbbbd....",
        ".....dbbbbd.....",
        "......dbbd......",
        ".......dd.......",
        "................",
    ], True),
    # refresh: two arrows round a circle
    "refresh-5109": ({"g": (40, 150, 60), "d": (20, 95, 35)}, [
        "................",
        "......dddd..d...",
        "....ddggggddgd..",
        "...dgggddddgggd.",
        "..dggd....dggggd",
        "..dgd.....dddddd",
        ".dgd............",
        ".dgd............",
        "............dgd.",
        "............dgd.",
        "dddddd.....dgd..",
        "dggggd....dggd..",
        ".dgggddddgggd...",
        "..dgddggggdd....",
        "...d..dddd......",
        "................",
    ], False),
    # events of the principal: a journal with a lightning mark
    "events-5110": ({"p": (120, 60, 170), "w": (255, 255, 255), "y": (250, 190, 20), "d": (70, 30, 110)}, [
        "................",
        "..dddddddddddd..",
        "..dppppppppppd..",
        "..dpwwwwwwwwpd..",
        "..dpwwwwyywwpd..",
        "..dpwwwyywwwpd..",
        "..dpwwyyyyywpd..",
        "..dpwwwwyywwpd..",
        "..dpwwwyywwwpd..",
        "..dpwwyywwwwpd..",
        "..dpwwwwwwwwpd..",
        "..dpwwwwwwwwpd..",
        "..dppppppppppd..",
        "..dddddddddddd..",
        "................",
        "................",
    ], True),
}


def main():
    for name, (palette, rows, two) in PICTURES.items():
        enabled = pixels(palette, rows)
        image = [d + e for d, e in zip(pixels(palette, rows, grey), enabled)] if two else enabled
        write_bmp(os.path.join(HERE, "command-%s.bmp" % name), image)


if __name__ == "__main__":
    main()
