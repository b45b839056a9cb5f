#!/usr/bin/env python3
"""Draws docs/selection-rules.png: what the alpha and edge percentages and the
boundary tolerance select, shown by running selvane on two small frames.

Top half, the alpha rule on a ramp of alpha from 0 % (left) to 100 % (right):
the ramp itself, then the masks of --alpha-min 30 --alpha-max 80 with the seeds
alone (--boundary-width 0), grown over a square of --boundary-width 8 (each
pixel within the 10 % tolerance of its seed), and self-propagating (each step
within 10 % of the pixel before). The red marks stand at 30 % and 80 %.

Bottom half, the edge rule on a darker field with a brighter box, clean on the
left and with a little noise (1.5 %) on the right: the frames' value, then the
masks of --edge-min 0, 50 (the default) and 90.

    python3 tools/make_rules_picture.py [--selvane build/bin/selvane] [--out FILE]
    python3 tools/make_rules_picture.py --check docs/selection-rules.png
                                        # exit 1 unless the file shows what selvane selects now

Only the standard library is used: the frames are written and the masks read
as PNG here, and selvane does the selecting.
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
WIDTH = 101  # one pixel per percent of the ramp
ROW = 10     # pixels per row of the picture, before scaling
SCALE = 4
GAP = (40, 44, 52)
GAP_GREY = -1  # a grey level that stands for the gap's colour
MARK = (220, 40, 40)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, width, height, rows, depth, colour_type):
    """rows: one bytes object per row, already in the file's sample layout."""
    raw = b"".join(b"\0" + row for row in rows)
    data = (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type,
                                             0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))
    Path(path).write_bytes(data)


def read_png(path, colour_type):
    """The samples of an 8-bit PNG of that colour type (0 grey, 2 RGB), one list
    of bytes per row: selvane's masks, and the picture itself for --check."""
    channels = {0: 1, 2: 3}[colour_type]
    data = Path(path).read_bytes()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, stored_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, stored_type, interlace) != (8, colour_type, 0):
                sys.exit(f"{path}: not a plain 8-bit PNG of colour type {colour_type}")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], [0] * stride
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], list(line[1:])
        for x in range(stride):
            a = row[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                row[x] = (row[x] + a) & 255
            elif kind == 2:
                row[x] = (row[x] + b) & 255
            elif kind == 3:
                row[x] = (row[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(row)
        previous = row
    return rows


def rgba16_rows(pixels):
    return [b"".join(struct.pack(">4H", *p) for p in row) for row in pixels]


def noise(seed):
    """A reproducible value in -1 ... 1."""
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    seed = (seed ^ (seed >> 13)) * 1274126177 & 0x7FFFFFFF
    return (seed % 2001) / 1000.0 - 1.0


def alpha_ramp():
    return [[(32768, 32768, 32768, round(x * 65535 / 100)) for x in range(WIDTH)]
            for _ in range(ROW)]


EDGE_WIDTH = (WIDTH - 1) // 2  # two frames side by side, a column apart


def edge_frame(amount):
    height = 2 * ROW
    pixels = []
    for y in range(height):
        row = []
        for x in range(EDGE_WIDTH):
            level = 0.70 if 15 <= x < 35 and 6 <= y < height - 6 else 0.30
            v = round(max(0.0, min(1.0, level + amount * noise(y * EDGE_WIDTH + x))) * 65535)
            row.append((v, v, v, 65535))
        pixels.append(row)
    return pixels


def selected(selvane, frame, options, work):
    """The mask selvane writes for the frame under the options, as rows of 0 or 1."""
    source, mask = os.path.join(work, "frame.png"), os.path.join(work, "mask.png")
    write_png(source, len(frame[0]), len(frame), rgba16_rows(frame), 16, 6)
    command = [selvane, "apply", source, "--mask", mask, "--source-mode", "entire-image",
               "--quiet", *options]
    subprocess.run(command, check=True)
    return [[1 if v else 0 for v in row] for row in read_png(mask, 0)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--selvane", default=str(ROOT / "build" / "bin" / "selvane"))
    parser.add_argument("--out", default=str(ROOT / "docs" / "selection-rules.png"))
    parser.add_argument("--check", metavar="FILE",
                        help="compare FILE's pixels with the picture drawn now; write nothing")
    args = parser.parse_args()

    picture = []  # rows of (r, g, b), before scaling

    def gap():
        picture.append([GAP] * WIDTH)

    def show(rows, marks=()):
        for row in rows:
            picture.append([MARK if x in marks else GAP if v == GAP_GREY else (v, v, v)
                            for x, v in enumerate(row)])

    with tempfile.TemporaryDirectory() as work:
        ramp = alpha_ramp()
        alpha = ["--input-mode", "alpha", "--alpha-min", "30", "--alpha-max", "80"]
        runs = [alpha + ["--boundary-width", "0"],
                alpha + ["--boundary-width", "8"],
                alpha + ["--self-propagating", "on"]]
        marks = (30, 80)
        show([[p[3] >> 8 for p in row] for row in ramp], marks)
        for options in runs:
            gap()
            mask = selected(args.selvane, ramp, options, work)
            show([[255 * m for m in row] for row in mask], marks)
        for _ in range(3):
            gap()
        frames = [edge_frame(0.0), edge_frame(0.015)]

        def side_by_side(left, right):
            return [a + [GAP_GREY] + b for a, b in zip(left, right)]

        show(side_by_side(*[[[p[0] >> 8 for p in row] for row in f] for f in frames]))
        for edge_min in ("0", "50", "90"):
            gap()
            masks = [selected(args.selvane, f, ["--input-mode", "edge", "--edge-min", edge_min],
                              work) for f in frames]
            show(side_by_side(*[[[255 * m for m in row] for row in mask] for mask in masks]))

    rows = []
    for row in picture:
        wide = b"".join(bytes(p) * SCALE for p in row)
        rows.extend([wide] * SCALE)
    if args.check:
        if [bytes(row) for row in read_png(args.check, 2)] != rows:
            print(f"{args.check} does not show what selvane selects now; run "
                  f"tools/make_rules_picture.py again", file=sys.stderr)
            return 1
        return 0
    write_png(args.out, WIDTH * SCALE, len(rows), rows, 8, 2)
    print(f"wrote {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
