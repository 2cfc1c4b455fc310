#!/usr/bin/env python3
"""Draws the integrity page's link pictures as 24-bit BMP, magenta transparent.

Each picture beside a link holds two 16 x 16 images side by side: the disabled
one (grey) first, the enabled one (colour) second, as the page's masked
bitmaps show them. The refresh picture (4811) is one colour image.

Run by hand when a picture changes; the files it writes beside this script are
the reviewed results.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../res"))
from bitmaps import MAGENTA, grey, pixels, write_bmp  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# '.' transparent; other letters name a colour of the picture's palette.
PICTURES = {
    # details: an "i" in a round badge
    "details-4801": ({"b": (30, 110, 200), "w": (255, 255, 255), "d": (20, 70, 140)}, [
        "................",
        ".....dddddd.....",
        "...ddbbbbbbdd...",
        "..dbbbbwwbbbbd..",
        "..dbbbbwwbbbbd..",
        ".dbbbbbbbbbbbbd.",
        ".dbbbbwwwbbbbbd.",
        ".dbbbbbwwbbbbbd.",
        ".dbbbbbwwbbbbbd.",
        ".dbbbbbwwbbbbbd.",
        ".dbbbbbwwbbbbbd.",
        "..dbbbwwwwbbbd..",
        "..dbbbbbbbbbbd..",
        "...ddbbbbbbdd...",
        ".....dddddd.....",
        "................",
    ]),
    # set marker: a tag with its hole
    "marker-4802": ({"o": (240, 140, 20), "d": (160, 80, 10), "w": (255, 255, 255)}, [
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
    ]),
    # accept: a check mark
    "accept-4803": ({"g": (40, 160, 60), "d": (20, 100, 35)}, [
        "................",
        "................",
        ".............dd.",
        "............dggd",
        "...........dggd.",
        "..........dggd..",
        ".dd......dggd...",
        "dggd....dggd....",
        ".dggd..dggd.....",
        "..dggddggd......",
        "...dggggd.......",
        "....dggd........",
        ".....dd.........",
        "................",
        "................",
        "................",
    ]),
    # roll back: an arrow turning back to the left
    "rollback-4804": ({"r": (200, 60, 40), "d": (130, 30, 20)}, [
        "................",
        "................",
        "....d...........",
        "...drd..........",
        "..drrrdddddd....",
        ".drrrrrrrrrrdd..",
        "..drrrdddddrrrd.",
        "...drd......drrd",
        "....d........drd",
        ".............drd",
        ".............drd",
        "............drrd",
        "........ddddrrd.",
        "........drrrrd..",
        "........ddddd...",
        "................",
    ]),
    # guest files: a page with a folded corner and lines
    "guestfiles-4805": ({"w": (255, 255, 255), "d": (90, 100, 120), "l": (120, 160, 210)}, [
        "................",
        "..ddddddddd.....",
        "..dwwwwwwwdd....",
        "..dwwwwwwwdwd...",
        "..dwllllwwdddd..",
        "..dwwwwwwwwwwd..",
        "..dwllllllllwd..",
        "..dwwwwwwwwwwd..",
        "..dwllllllllwd..",
        "..dwwwwwwwwwwd..",
        "..dwllllllllwd..",
        "..dwwwwwwwwwwd..",
        "..dwllllllwwwd..",
        "..dwwwwwwwwwwd..",
        "..dddddddddddd..",
        "................",
    ]),
    # import: an arrow down into a tray
    "import-4806": ({"b": (30, 120, 200), "d": (20, 70, 140), "t": (110, 110, 110)}, [
        "................",
        "......dddd......",
        "......dbbd......",
        "......dbbd......",
        "......dbbd......",
        "......dbbd......",
        "...dddddbbddddd.",
        "....dbbbbbbbbd..",
        ".....dbbbbbbd...",
        "......dbbbbd....",
        ".t.....dbbd...t.",
        ".t......dd....t.",
        ".t............t.",
        ".tttttttttttttt.",
        ".tttttttttttttt.",
        "................",
    ]),
    # list view: rows with bullets
    "listview-4807": ({"b": (30, 110, 200), "g": (90, 90, 90)}, [
        "................",
        "................",
        ".bb.gggggggggg..",
        ".bb.gggggggggg..",
        "................",
        ".bb.gggggggggg..",
        ".bb.gggggggggg..",
        "................",
        ".bb.gggggggggg..",
        ".bb.gggggggggg..",
        "................",
        ".bb.gggggggggg..",
        ".bb.gggggggggg..",
        "................",
        "................",
        "................",
    ]),
    # tree view: a root with indented branches
    "treeview-4808": ({"b": (30, 110, 200), "g": (90, 90, 90), "l": (150, 150, 150)}, [
        "................",
        ".bbb............",
        ".bbbgggggggg....",
        ".bbb............",
        "..l.............",
        "..l..bbb........",
        "..llbbbbgggggg..",
        "..l..bbb........",
        "..l.............",
        "..l..bbb........",
        "..llbbbbgggggg..",
        ".....bbb........",
        "................",
        "................",
        "................",
        "................",
    ]),
    # show events: a journal with a lightning mark
    "events-4809": ({"p": (120, 60, 170), "w": (255, 255, 255), "y": (250, 190, 20), "d": (70, 30, 110)}, [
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
    ]),
    # check markers: a magnifier
    "checkmarkers-4810": ({"g": (90, 90, 90), "c": (170, 210, 240), "h": (120, 70, 30)}, [
        "................",
        "....gggggg......",
        "...gccccccg.....",
        "..gccccccccg....",
        "..gccccccccg....",
        "..gccccccccg....",
        "..gccccccccg....",
        "..gccccccccg....",
        "...gccccccg.....",
        "....gggggghh....",
        "..........hhh...",
        "...........hhh..",
        "............hhh.",
        ".............hh.",
        "................",
        "................",
    ]),
    # refresh: two arrows round a circle
    "refresh-4811": ({"g": (40, 150, 60), "d": (20, 95, 35)}, [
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
    ]),
}


def main():
    for name, (palette, rows) in PICTURES.items():
        rows = [r.replace(" ", ".") for r in rows]
        enabled = pixels(palette, rows)
        if name.startswith("refresh"):
            image = enabled
        else:
            disabled = pixels(palette, rows, grey)
            image = [d + e for d, e in zip(disabled, enabled)]
        write_bmp(os.path.join(HERE, "link-%s.bmp" % name), image)


if __name__ == "__main__":
    main()
