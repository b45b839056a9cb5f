#!/usr/bin/env python3
"""Writes the filter harness's seed corpus: stored blocks for each input rule over
small frames. Run from the repository root; the seeds are committed."""
import os
import struct

OUT = os.path.join(os.path.dirname(__file__), "corpus", "filter_fuzzer")


def block(source=1004, effects_id=1, object_id=1, input_mode=1005, input_color=(65535,) * 4,
          tolerance=10.0, alpha=(50.0, 100.0), edge=(50.0, 100.0), outline=0, constrain=0,
          boundary_tol=10.0, self_prop=0, width=1, write_e=1, e_value=255, write_o=0,
          o_value=65535, write_c=1, color_mode=1008, user_color=(65535,) * 4, tint=10.0,
          write_a=1, alpha_mode=1010, user_alpha=100.0):
    b = struct.pack("<iiiii", 200, source, effects_id, object_id, input_mode)
    b += struct.pack("<4H", *input_color)
    b += struct.pack("<fffff", tolerance, *alpha, *edge)
    b += struct.pack("<iifii", outline, constrain, boundary_tol, self_prop, width)
    b += struct.pack("<iiiiii", write_e, e_value, write_o, o_value, write_c, color_mode)
    b += struct.pack("<4H", *user_color)
    b += struct.pack("<fiif", tint, write_a, alpha_mode, user_alpha)
    assert len(b) == 116
    return b


def frame(w, h, flags, pattern):
    palette = [(0, 0, 0, 65535), (65535, 65535, 65535, 65535), (65535, 0, 0, 40000),
               (60000, 2000, 2000, 30000), (0, 40000, 0, 65535), (30000, 30000, 30000, 0),
               (1000, 1000, 65535, 20000), (65535, 65535, 0, 50000)]
    out = bytes([w, h, flags, 0xFF])
    for c in palette:
        out += struct.pack("<4H", *c)
    out += bytes(pattern(x, y) for y in range(h) for x in range(w))
    out += bytes((x // 3 + y // 3) & 3 for y in range(h) for x in range(w))  # effects
    out += bytes((x + y) & 3 for y in range(h) for x in range(w))  # objects
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    disc = lambda x, y: 1 if (x - 6) ** 2 + (y - 6) ** 2 < 16 else (2 if x > 9 else 0)
    stripes = lambda x, y: (x + 2 * y) % 8
    seeds = {
        "colour_spread": block(input_mode=1005, self_prop=1, boundary_tol=15.0) + frame(12, 12, 3, disc),
        "colour_square": block(input_mode=1005, width=3, source=1001) + frame(12, 12, 3, disc),
        "alpha_spread": block(input_mode=1006, alpha=(0.0, 100.0), self_prop=1) + frame(10, 8, 1, stripes),
        "alpha_square": block(input_mode=1006, constrain=1, width=2, source=1002) + frame(10, 8, 2, stripes),
        "edge_colour": block(input_mode=1007, edge=(5.0, 100.0), self_prop=1) + frame(16, 16, 1, disc),
        "edge_outline": block(input_mode=1007, outline=1, source=1001, width=2) + frame(16, 16, 1, disc),
        "entire_source": block(input_mode=1012, source=1001, write_o=1, color_mode=1009, alpha_mode=1011) + frame(6, 6, 1, stripes),
        "abort_row2": block(input_mode=1005) + frame(8, 8, 0, stripes)[:2] + bytes([0, 4]) + frame(8, 8, 0, stripes)[4:],
        "no_storage": block(source=1004, input_mode=1005) + frame(0, 0, 16, stripes),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
