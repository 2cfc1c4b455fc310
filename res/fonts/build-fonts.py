#!/usr/bin/python3
"""Builds the widget framework's fonts for its "FONTS" resources.

  icons.ttf     glyphs of the Material Design icon font at the private-use code
                points the layouts name (icons.tsv), family "icons"
  headers.ttf   the header strip's glyphs of the same table, family "headers"
  progress.ttf  the waiter's eight animation frames as the digits 0 to 7 (eight
                dots round a circle, the bright one moving on), family "progress"
  segoeui.ttf   Open Sans Regular and Bold, as Debian ships them: the stand-in
  segoeuib.ttf  for the "Segoe UI" faces the layouts name

Then copies the resource script that names them beside them, so that the
resources are compiled again whenever a font changes. The output does not
depend on the time of the build.

usage: build-fonts.py --table icons.tsv --material MaterialIcons-Regular.ttf
                      --regular OpenSans-Regular.ttf --bold OpenSans-Bold.ttf
                      --script libui-fonts.rc --out <folder>
"""

import argparse
import math
import os
import shutil
import sys

from fontTools import subset
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._c_m_a_p import cmap_classes

# Fixed timestamps (seconds since 1904) keep the build reproducible.
TIMESTAMP = 3786825600  # 2024-01-01
NOTE = ("Built by the Kelvo build from {source}: glyphs chosen and placed at "
        "private-use code points, renamed. Licensed under the Apache License 2.0; "
        "see the licences beside the fonts.")


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) != 4:
                sys.exit(f"{path}:{number}: expected code, glyph, fonts and use separated by tabs")
            code, glyph, fonts, _ = parts
            rows.append((int(code, 16), glyph, set(fonts.split(","))))
    codes = [r[0] for r in rows]
    if len(codes) != len(set(codes)):
        sys.exit(f"{path}: a code point is listed twice")
    return rows


def material_names(material):
    """Icon names to the code points of the icon font, from its ligatures."""
    font = TTFont(material)
    cmap = font.getBestCmap()
    by_glyph = {}
    for code, glyph in cmap.items():
        by_glyph.setdefault(glyph, code)
    names = {}
    gsub = font["GSUB"].table
    # Each icon name is a ligature of its letters that gives the icon's glyph.
    for lookup in gsub.LookupList.Lookup:
        for sub in lookup.SubTable:
            ligatures = getattr(sub, "ligatures", None)
            if not ligatures:
                continue
            for first, entries in ligatures.items():
                for lig in entries:
                    letters = [first] + list(lig.Component)
                    text = "".join(chr(by_glyph[g]) if g in by_glyph else "?" for g in letters)
                    names.setdefault(text, lig.LigGlyph)
    return font, names


def set_names(font, family, source):
    name = font["name"]
    keep = {0: None, 13: None, 14: None}  # copyright and licence records stay
    for record in list(name.names):
        if record.nameID not in keep:
            name.names.remove(record)
    for nid, text in ((1, family), (2, "Regular"), (3, f"{family}-kelvo"), (4, family),
                      (5, "Version 1.0"), (6, family), (10, NOTE.format(source=source))):
        name.setName(text, nid, 3, 1, 0x409)
        name.setName(text, nid, 1, 0, 0)


def set_cmap(font, mapping):
    tables = []
    for platform, encoding in ((0, 3), (3, 1)):
        table = cmap_classes[4](4)
        table.platformID = platform
        table.platEncID = encoding
        table.language = 0
        table.cmap = dict(mapping)
        tables.append(table)
    font["cmap"].tables = tables


def fix_times(font):
    font["head"].created = TIMESTAMP
    font["head"].modified = TIMESTAMP


def build_icons(material, names, rows, family, out):
    mapping = {}
    for code, icon, fonts in rows:
        if family not in fonts:
            continue
        if icon not in names:
            sys.exit(f"the icon font has no glyph named {icon!r}")
        mapping[code] = names[icon]
    font = TTFont(material, recalcTimestamp=False)
    options = subset.Options()
    options.layout_features = []
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.recalc_timestamp = False
    subsetter = subset.Subsetter(options)
    subsetter.populate(glyphs=sorted(set(mapping.values())))
    subsetter.subset(font)
    for tag in ("GSUB", "GPOS", "GDEF"):
        if tag in font:
            del font[tag]
    set_cmap(font, mapping)
    set_names(font, family, os.path.basename(material))
    fix_times(font)
    font.save(out)


def circle(pen, cx, cy, r):
    """A closed circle of eight quadratic arcs, clockwise (a filled contour)."""
    steps = 8
    control = r / math.cos(math.pi / steps)
    pen.moveTo((round(cx + r), round(cy)))
    for k in range(1, steps + 1):
        a_mid = -(k - 0.5) * 2 * math.pi / steps
        a_end = -k * 2 * math.pi / steps
        pen.qCurveTo((round(cx + control * math.cos(a_mid)), round(cy + control * math.sin(a_mid))),
                     (round(cx + r * math.cos(a_end)), round(cy + r * math.sin(a_end))))
    pen.closePath()


def build_progress(out):
    em, ascent, descent = 1000, 800, 200
    # Eight dots round the middle of the em box; in frame k the dot at
    # position k (clockwise from the top) is the largest and the three before
    # it trail off, the others are small.
    cx, cy, ring = 500, (ascent - descent) // 2, 330
    sizes = [120, 96, 80, 68] + [56] * 4
    digits = ["zero", "one", "two", "three", "four", "five", "six", "seven"]
    glyphs = {}
    pen = TTGlyphPen(None)
    pen.moveTo((100, 0)); pen.lineTo((100, 700)); pen.lineTo((900, 700)); pen.lineTo((900, 0)); pen.closePath()
    pen.moveTo((150, 50)); pen.lineTo((850, 50)); pen.lineTo((850, 650)); pen.lineTo((150, 650)); pen.closePath()
    glyphs[".notdef"] = pen.glyph()
    glyphs["space"] = TTGlyphPen(None).glyph()
    for frame, name in enumerate(digits):
        pen = TTGlyphPen(None)
        for position in range(8):
            age = (frame - position) % 8
            angle = math.pi / 2 - position * 2 * math.pi / 8
            circle(pen, cx + ring * math.cos(angle), cy + ring * math.sin(angle), sizes[age])
        glyphs[name] = pen.glyph()
    order = [".notdef", "space"] + digits
    fb = FontBuilder(em, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x20: "space", **{0x30 + k: digits[k] for k in range(8)}})
    fb.setupGlyf(glyphs)
    metrics = {}
    for g in order:
        glyph = fb.font["glyf"][g]
        metrics[g] = (em, getattr(glyph, "xMin", 0))
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ascent, descent=-descent)
    fb.setupNameTable({"familyName": "progress", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=ascent, sTypoDescender=-descent, usWinAscent=ascent, usWinDescent=descent)
    fb.setupPost()
    set_names(fb.font, "progress", "eight dots drawn by the build")
    fix_times(fb.font)
    fb.font.recalcTimestamp = False
    fb.save(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("table", "material", "regular", "bold", "script", "out"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rows = read_table(args.table)
    _, names = material_names(args.material)
    build_icons(args.material, names, rows, "icons", os.path.join(args.out, "icons.ttf"))
    build_icons(args.material, names, rows, "headers", os.path.join(args.out, "headers.ttf"))
    build_progress(os.path.join(args.out, "progress.ttf"))
    shutil.copyfile(args.regular, os.path.join(args.out, "segoeui.ttf"))
    shutil.copyfile(args.bold, os.path.join(args.out, "segoeuib.ttf"))
    # Last: the script's time tells the resource compiler the fonts changed.
    shutil.copyfile(args.script, os.path.join(args.out, "libui-fonts.rc"))


if __name__ == "__main__":
    main()
