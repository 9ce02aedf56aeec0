#!/usr/bin/python3
"""Compares glyphs rendered by the firmware (a dump from lv_fonts_test) with the source fonts as
FreeType renders them. Each glyph keeps its place in the source font's cell: its top row sits at
(source ascent - bitmap_top) in the line, its left column at the pen plus bitmap_left.

dump lines: "GLYPH <font> <code hex> <advance> <width> <height> <pen x>" then <height> rows of
'#' and '.'."""
import sys

import freetype

FONT_DIR = "/usr/share/fonts/X11/misc"
SYM = [0x25B6, 0x25B9, 0x25C3]
# font -> parts (source font, code points), as generate.sh makes them.
FONTS = {
    "lv_font_tiny_6": [("micro", list(range(0x20, 0x80)))],
    "lv_font_tiny5_8": [("5x7", list(range(0x20, 0x7F)) + [0x221E] + SYM)],
    "lv_font_ark_regular_10": [("6x10", list(range(0x20, 0x7F))), ("6x9", SYM)],
    "lv_font_ark_regular_20": [("10x20", list(range(0x20, 0x7F)) + SYM)],
    "lv_font_ark_numerals_regular_10": [("5x7", list(range(0x30, 0x3B)) + [0x68, 0x6D])],
}


def face(name):
    f = freetype.Face(f"{FONT_DIR}/{name}.pcf.gz")
    f.set_pixel_sizes(0, round(f.available_sizes[0].y_ppem / 64))
    f.set_charmap(f.charmaps[0])
    return f


def expected(f, ascent, code, w, h, pen):
    f.load_char(code, freetype.FT_LOAD_RENDER | freetype.FT_LOAD_TARGET_MONO)
    g = f.glyph
    b = g.bitmap
    rows = [["."] * w for _ in range(h)]
    for by in range(b.rows):
        for bx in range(b.width):
            if b.buffer[by * b.pitch + bx // 8] & (0x80 >> (bx % 8)):
                x, y = pen + g.bitmap_left + bx, ascent - g.bitmap_top + by
                if not (0 <= x < w and 0 <= y < h):
                    return None, g.advance.x // 64
                rows[y][x] = "#"
    return ["".join(r) for r in rows], g.advance.x // 64


def main():
    lines = open(sys.argv[1]).read().split("\n")
    got = {}
    i = 0
    while i < len(lines):
        if lines[i].startswith("GLYPH "):
            _, font, code, adv, w, h, pen = lines[i].split()
            h = int(h)
            got[(font, int(code, 16))] = (int(adv), int(w), h, int(pen), lines[i + 1:i + 1 + h])
            i += 1 + h
        else:
            i += 1
    failures = 0
    checked = 0
    for font, parts in FONTS.items():
        faces = [(face(src), codes) for src, codes in parts]
        ascent = faces[0][0].size.ascender // 64
        for f, codes in faces:
            for code in codes:
                key = (font, code)
                if key not in got:
                    print(f"{font} U+{code:04X}: not rendered by the firmware")
                    failures += 1
                    continue
                adv, w, h, pen, rows = got[key]
                if f.get_char_index(code) == 0:
                    print(f"{font} U+{code:04X}: missing from the source font")
                    failures += 1
                    continue
                exp, exp_adv = expected(f, ascent, code, w, h, pen)
                checked += 1
                if exp != rows or exp_adv != adv:
                    failures += 1
                    print(f"{font} U+{code:04X}: advance {adv} (source {exp_adv})")
                    for a, b in zip(rows, exp or [""] * h):
                        print(f"   {a}   {b}")
    print(f"{checked} glyphs compared, {failures} differ")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
