#!/usr/bin/env python3
"""Draws the About box's picture and writes it as resources/about.bmp.

The picture is an abstract design of three overlapping discs over a soft
vertical ramp, 64 x 72 pixels, stored as an uncompressed 8-bit BMP with a
256-colour palette (the form the resource compiler embeds as it stands).
Only integer arithmetic is used, so every machine writes the same bytes.

    python3 tools/make_about_picture.py            # rewrite resources/about.bmp
    python3 tools/make_about_picture.py --check F  # exit 1 unless F is what this draws
"""

import argparse
import struct
import sys
from pathlib import Path

WIDTH = 64
HEIGHT = 72
SHADES = 48  # palette entries per layer depth

# Discs as (centre x, centre y, radius); a pixel's depth is how many hold it.
DISCS = [(24, 26, 19), (40, 34, 20), (28, 48, 17)]

# Colour at the top and bottom of each depth's ramp, as (r, g, b).
LAYER_RAMPS = [
    ((18, 28, 56), (34, 52, 92)),      # background
    ((22, 104, 128), (46, 150, 160)),  # one disc
    ((96, 186, 170), (150, 214, 186)),  # two discs
    ((236, 196, 108), (252, 228, 160)),  # all three
]
BORDER = (10, 14, 30)


def lerp(a, b, t, n):
    """a + (b - a) * t / n, rounded to the nearest integer, ties up."""
    return (a * (n - t) + b * t + n // 2) // n


def build_palette():
    entries = []
    for top, bottom in LAYER_RAMPS:
        for i in range(SHADES):
            entries.append(tuple(lerp(top[c], bottom[c], i, SHADES - 1) for c in range(3)))
    entries.append(BORDER)
    # The rest of the 256 entries: a grey ramp, unused by the picture.
    rest = 256 - len(entries)
    for i in range(rest):
        g = lerp(0, 255, i, rest - 1)
        entries.append((g, g, g))
    return entries


def pixel_index(x, y):
    if x == 0 or y == 0 or x == WIDTH - 1 or y == HEIGHT - 1:
        return len(LAYER_RAMPS) * SHADES  # border
    depth = 0
    rim = False
    for cx, cy, r in DISCS:
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        # r * r + r rounds the outline, without single pixels at its four extremes.
        if d2 <= r * r + r:
            depth += 1
            # A thin darker rim inside each disc's edge.
            if d2 > (r - 2) * (r - 2) + (r - 2):
                rim = True
    shade = y * (SHADES - 1) // (HEIGHT - 1)
    # Diagonal light bands across the discs.
    if depth > 0 and (x + y) % 12 < 2:
        shade = min(SHADES - 1, shade + 10)
    if rim:
        shade = max(0, shade - 24)
    return depth * SHADES + shade


def build_bmp():
    palette = build_palette()
    assert len(palette) == 256
    row_size = (WIDTH + 3) // 4 * 4
    pixels = bytearray()
    for y in range(HEIGHT - 1, -1, -1):  # BMP rows run bottom-up
        row = bytes(pixel_index(x, y) for x in range(WIDTH))
        pixels += row + bytes(row_size - WIDTH)
    palette_bytes = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    offset = 14 + 40 + len(palette_bytes)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + palette_bytes + bytes(pixels)


def main():
    here = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", type=Path, default=here / "resources" / "about.bmp")
    parser.add_argument("--check", type=Path, help="compare FILE with the picture instead of writing")
    args = parser.parse_args()
    data = build_bmp()
    if args.check:
        if args.check.read_bytes() != data:
            print(f"{args.check} is not the picture this script draws; run it again", file=sys.stderr)
            return 1
        return 0
    args.output.write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
