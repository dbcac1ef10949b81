#!/usr/bin/env python3
"""Writes a tiny TrueType font for the font reader's tests and fuzz seeds (the build runs it).

Four glyphs: the missing-glyph box, a square ("A"), a triangle with an off-curve point ("V")
and a composite of both ("B"); a format 4 and a format 12 character map, horizontal metrics
with one short entry, and one kerning pair. Small enough for the fuzzer to mutate usefully,
complete enough to reach every part of the reader.

    python3 tools/make_tiny_font.py build/release/tests/tiny.ttf

With --far-composite the composite's second part sits 30000 units out at twice its size, past
what 16-bit outline coordinates hold: a damaged font the reader must refuse to draw (a fuzz seed).

With --many-points the font is a hostile one of honest bytes (a fuzz seed): "B" one contour of
60,000 points and "A" 255 components of it, which the distance field once measured every pixel
against for minutes, "V" a star of 2,000 points and U+4E00 to U+4E0F that star placed again.
"""
import math
import struct
import sys


def simple_glyph(points, end_points):
    """A simple glyph of on-curve (flag 1) or off-curve (flag 0) points with 16-bit deltas."""
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    data = struct.pack(">hhhhh", len(end_points), min(xs), min(ys), max(xs), max(ys))
    data += b"".join(struct.pack(">H", e) for e in end_points)
    data += struct.pack(">H", 0)  # no instructions
    data += bytes(p[2] for p in points)
    x = y = 0
    for p in points:
        data += struct.pack(">h", p[0] - x)
        x = p[0]
    for p in points:
        data += struct.pack(">h", p[1] - y)
        y = p[1]
    return data


def composite_glyph(components):
    """Components of (glyph, dx, dy) or (glyph, dx, dy, scale in 2.14)."""
    data = struct.pack(">hhhhh", -1, 0, 0, 1600, 1400)
    for i, (glyph, dx, dy, *scale) in enumerate(components):
        flags = 0x0001 | 0x0002  # 16-bit x/y offsets
        if i + 1 < len(components):
            flags |= 0x0020  # more components
        if scale:
            flags |= 0x0008  # one scale
        data += struct.pack(">HHhh", flags, glyph, dx, dy)
        if scale:
            data += struct.pack(">h", scale[0])
    return data


def star_glyph(points):
    """One contour of on-curve points alternately on two circles."""
    return simple_glyph([(int(700 + (480 if i % 2 == 0 else 400) * math.cos(2 * math.pi * i / points)),
                          int(700 + (480 if i % 2 == 0 else 400) * math.sin(2 * math.pi * i / points)), 1)
                         for i in range(points)], [points - 1])


def many_points(path):
    """The hostile font of --many-points: long loca, a format 12 character map, no kerning."""
    glyphs = [
        simple_glyph([(100, 0, 1), (100, 1400, 1), (700, 1400, 1), (700, 0, 1)], [3]),
        composite_glyph([(3, 0, 0)] * 255),
        star_glyph(2000),
        star_glyph(60000),
    ] + [composite_glyph([(2, 0, 0)])] * 16
    glyf, loca = glyf_and_loca(glyphs)
    groups = [(0x41, 0x41, 1), (0x42, 0x42, 3), (0x56, 0x56, 2), (0x4E00, 0x4E0F, 4)]
    format12 = struct.pack(">HHIII", 12, 0, 16 + 12 * len(groups), 0, len(groups))
    format12 += b"".join(struct.pack(">III", *g) for g in groups)
    cmap = struct.pack(">HH", 0, 1) + struct.pack(">HHI", 3, 10, 12) + format12
    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0, 2048, 0, 0, 0, 0, 1600, 1400,
                       0, 8, 2, 1, 0)
    hhea = struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, 1600, -400, 0, 1200, 0, 0, 1200, 1, 0, 0, 0, 0, 0, 0, 0, 1)
    hmtx = struct.pack(">Hh", 1200, 0) + struct.pack(">h", 0) * (len(glyphs) - 1)
    tables = {
        b"cmap": cmap,
        b"glyf": glyf,
        b"head": head,
        b"hhea": hhea,
        b"hmtx": hmtx,
        b"loca": b"".join(struct.pack(">I", o) for o in loca),
        b"maxp": struct.pack(">IH", 0x00005000, len(glyphs)),
    }
    write_tables(path, tables)


def glyf_and_loca(glyphs):
    """The glyph data, each padded to four bytes, and the offsets of its glyphs and its end."""
    glyf = b""
    loca = []
    for g in glyphs:
        loca.append(len(glyf))
        glyf += pad4(g)
    loca.append(len(glyf))
    return glyf, loca


def write_tables(path, tables):
    count = len(tables)
    selector = count.bit_length() - 1
    out = struct.pack(">IHHHH", 0x00010000, count, 16 << selector, selector, count * 16 - (16 << selector))
    offset = 12 + 16 * count
    body = b""
    for tag in sorted(tables):
        data = tables[tag]
        out += struct.pack(">4sIII", tag, 0, offset + len(body), len(data))
        body += pad4(data)
    with open(path, "wb") as f:
        f.write(out + body)


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def main(path, far_composite=False):
    second = (2, 30000, 0, 0x7FFF) if far_composite else (2, 400, 0)
    glyphs = [
        simple_glyph([(100, 0, 1), (100, 1400, 1), (700, 1400, 1), (700, 0, 1)], [3]),
        simple_glyph([(100, 0, 1), (100, 1400, 1), (1100, 1400, 1), (1100, 0, 1)], [3]),
        simple_glyph([(0, 1400, 1), (600, 700, 0), (600, 0, 1), (1200, 1400, 1)], [3]),
        composite_glyph([(1, 0, 0), second]),
    ]
    glyf, loca = glyf_and_loca(glyphs)

    # 'A' (0x41) -> 1, 'B' -> 3, 'V' -> 2: three segments plus the final 0xFFFF one.
    segments = [(0x41, 0x42, [1, 3]), (0x56, 0x56, [2]), (0xFFFF, 0xFFFF, [0])]
    seg_count = len(segments)
    ends = b"".join(struct.pack(">H", s[1]) for s in segments)
    starts = b"".join(struct.pack(">H", s[0]) for s in segments)
    deltas = b""
    offsets = b""
    glyph_ids = b""
    for i, (start, end, ids) in enumerate(segments):
        if start == 0x41:
            # Through the glyph id array: the offset counts from this idRangeOffset entry.
            deltas += struct.pack(">h", 0)
            offsets += struct.pack(">H", 2 * (seg_count - i) + len(glyph_ids))
            glyph_ids += b"".join(struct.pack(">H", g) for g in ids)
        else:
            deltas += struct.pack(">H", (ids[0] - start) & 0xFFFF if start != 0xFFFF else 1)
            offsets += struct.pack(">H", 0)
    format4 = struct.pack(">HHHHHHH", 4, 0, 0, seg_count * 2, 4, 1, seg_count * 2 - 4)
    format4 += ends + b"\0\0" + starts + deltas + offsets + glyph_ids
    format4 = format4[:2] + struct.pack(">H", len(format4)) + format4[4:]
    groups = [(0x41, 0x41, 1), (0x56, 0x56, 2), (0x1F600, 0x1F600, 3)]
    format12 = struct.pack(">HHIII", 12, 0, 16 + 12 * len(groups), 0, len(groups))
    format12 += b"".join(struct.pack(">III", *g) for g in groups)
    cmap = struct.pack(">HH", 0, 2) + struct.pack(">HHI", 3, 1, 20) + struct.pack(">HHI", 3, 10, 20 + len(format4))
    cmap += format4 + format12

    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0, 2048, 0, 0, 0, 0, 1600, 1400,
                       0, 8, 2, 0, 0)
    hhea = struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, 1600, -400, 0, 1200, 0, 0, 1200, 1, 0, 0, 0, 0, 0, 0, 0, 3)
    hmtx = struct.pack(">HhHhHh", 800, 100, 1200, 100, 1200, 0) + struct.pack(">h", 0)  # glyph 3: short entry
    maxp = struct.pack(">IH", 0x00005000, len(glyphs))
    kern = struct.pack(">HHHHHHHHH", 0, 1, 0, 20, 1, 1, 6, 0, 0) + struct.pack(">HHh", 1, 2, -150)
    tables = {
        b"cmap": cmap,
        b"glyf": glyf,
        b"head": head,
        b"hhea": hhea,
        b"hmtx": hmtx,
        b"kern": kern,
        b"loca": b"".join(struct.pack(">H", o // 2) for o in loca),
        b"maxp": maxp,
    }
    write_tables(path, tables)


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if "--many-points" in sys.argv[1:]:
        many_points(args[0] if args else "many-points.ttf")
    else:
        main(args[0] if args else "tiny.ttf", "--far-composite" in sys.argv[1:])
