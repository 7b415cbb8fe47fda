#!/usr/bin/env python3
"""Draws the bitmap font of the OpenGL camera panels: resources/images/tahoma.png.

A 256 x 256 picture of 16 x 16 cells of 16 x 16 pixels; cell k holds the k-th
character of the glyph string in white on black, drawn from the cell's left
edge (the panels measure each glyph's width from its lit pixels). Needs
ImageMagick's convert and the DejaVu Sans fonts.

    tools/make_font_texture.py [output.png]
"""
import subprocess
import sys

# The glyph string as Latin-1 bytes; the panels map text through it.
GLYPHS = (b"ABCDEFGHIJKLMNOPQRSTUVWXYZ\304\326    abcdefghijklmnopqrstuvwxyz\344\366    "
          b"0123456789\253\273    *+-/=.,;:\"'_?   !()<>[]{}%#&@^  \244\243$||\\`_\247\245")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/images/tahoma.png"
    args = ["convert", "-size", "256x256", "xc:black", "-font", FONT, "-pointsize", "12",
            "-fill", "white", "-gravity", "NorthWest", "+antialias"]
    for k, byte in enumerate(GLYPHS):
        char = bytes([byte]).decode("latin-1")
        if char == " ":
            continue
        # convert's own escapes: percent signs and backslashes, and a leading @ (a file name).
        text = char.replace("\\", "\\\\").replace("%", "%%")
        if text == "@":
            text = "\\@"
        x, y = (k % 16) * 16, (k // 16) * 16
        args += ["-annotate", "+%d+%d" % (x, y), text]
    args += ["-type", "TrueColor", "PNG24:" + out]
    subprocess.run(args, check=True)


if __name__ == "__main__":
    main()
