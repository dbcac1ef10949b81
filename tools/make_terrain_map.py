#!/usr/bin/env python3
"""Writes data/level/terrain/terrain.png, the height map of the terrain level
(data/level/terrain.xml), made from nothing but arithmetic so it can be rebuilt at any time:

    python3 tools/make_terrain_map.py [repository root]

8-bit RGBA, 128 x 128 pixels, one pixel per voxel column: red the height (a low rolling field
with one hill), green the grass amount, blue the surface (20 along a tarmac road across the
map, 255 on its centre line), alpha 255. The map editor paints the same channels.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 128


def png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def cell(x, z):
    h = 30 + 6 * math.sin(x * 0.07) + 5 * math.cos(z * 0.05)
    d = math.hypot(x - 90, z - 40)
    h += max(0.0, 60 - d * 2.0)
    road = abs(z - 80 - 10 * math.sin(x * 0.04))
    special = 255 if road < 0.7 else (20 if road < 3.5 else 0)
    if special:
        h = 32
    grass = 0 if special else (120 if (x * 7 + z * 13) % 5 == 0 else 40)
    return int(h), grass, special


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    folder = os.path.join(root, "data", "level", "terrain")
    os.makedirs(folder, exist_ok=True)
    rows = []
    for z in range(SIZE):
        row = []
        for x in range(SIZE):
            h, g, s = cell(x, z)
            row += [h, g, s, 255]
        rows.append(row)
    png(os.path.join(folder, "terrain.png"), SIZE, SIZE, rows)


if __name__ == "__main__":
    main()
