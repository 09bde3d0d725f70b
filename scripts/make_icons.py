#!/usr/bin/env python3
"""Draw the QUORVAX application icon from the game's own top-row enemy picture.

    python3 scripts/make_icons.py [SPRITE_XPM] [DATA_DIR]
        (defaults: src/assets/teki1.xpm and data)

Writes DATA_DIR/icons/hicolor/<n>x<n>/apps/io.github.quorvax.Quorvax.png for n = 16, 32,
48, 64, 128 and 256: the sprite on a black square, like the play field, enlarged by whole
pixels with no smoothing. Where the canvas is too small for the 17-pixel-wide sprite at
twice its size or more (16 and 32), the icon shows a 16-pixel-wide version of the sprite (its
most redundant column left out) filling the canvas, so that the small sizes stay crisp too.
Standard library only, no time stamps: the same sprite always gives the same bytes.
"""

import os
import struct
import sys
import zlib

from xpm import read_xpm

APP_ID = "io.github.quorvax.Quorvax"
SIZES = (16, 32, 48, 64, 128, 256)
BLACK = (0, 0, 0, 255)


def narrowed(rows, width):
    """Leave out columns until the picture is `width` wide, each time the one that differs
    least from its left neighbour (ties: the one nearest the middle)."""
    rows = [list(r) for r in rows]
    while len(rows[0]) > width:
        w = len(rows[0])

        def cost(c):
            return (sum(r[c] != r[c - 1] for r in rows), abs(2 * c - w))

        drop = min(range(1, w), key=cost)
        for r in rows:
            del r[drop]
    return rows


def icon(sprite, size):
    """The sprite centred on a black size x size square, enlarged by a whole factor."""
    h, w = len(sprite), len(sprite[0])
    factor = (size * 7 // 8) // w
    if factor < 2:
        sprite = narrowed(sprite, min(w, size))
        h, w = len(sprite), len(sprite[0])
        factor = max(1, size // max(w, h))
    left = (size - w * factor) // 2
    top = (size - h * factor) // 2
    canvas = [[BLACK] * size for _ in range(size)]
    for y in range(h * factor):
        for x in range(w * factor):
            pixel = sprite[y // factor][x // factor]
            if pixel[3]:
                canvas[top + y][left + x] = pixel
    return canvas


def png(rows):
    """Encode rows of RGBA tuples as a PNG file (8-bit RGBA, no ancillary chunks)."""
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(v for p in r for v in p) for r in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    source = argv[1] if len(argv) > 1 else os.path.join(root, "src", "assets", "teki1.xpm")
    data = argv[2] if len(argv) > 2 else os.path.join(root, "data")
    sprite = read_xpm(source)
    for size in SIZES:
        folder = os.path.join(data, "icons", "hicolor", f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, APP_ID + ".png"), "wb") as f:
            f.write(png(icon(sprite, size)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
