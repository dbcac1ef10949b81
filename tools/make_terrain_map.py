#!/usr/bin/env python3
"""Writes data/level/terrain/terrain.png, the height map of the terrain level
(data/level/terrain.xml), made from nothing but arithmetic so it can be rebuilt at any time:

    python3 tools/make_terrain_map.py [repository root]

8-bit RGBA, 128 x 128 pixels, one pixel per voxel column: red the height (a low rolling field
with one hill, and a creek bed about a metre deep across the map from west to east, between the
spawn point and the hill's top), green the grass amount (none on a footpath from the spawn
point north over the creek and on the bridge's landings, short in the creek, whose water tall
tufts would stick out of), blue the surface (20 along a tarmac
road across the map, 255 on its centre line), alpha 255. The map editor paints the same
channels. The level hangs a rope bridge over the creek and fills its bed with water.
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


# The creek: its centre line (cells along z), the half width of its flat bed and the bed's
# height; its banks climb 4 height units a cell (about 45 degrees) until they meet the field.
CREEK_Z = 42
CREEK_BED = 10
CREEK_FLOOR = 4
# The footpath's centre line (cells along x): the spawn point's and the bridge's.
PATH_X = 30
# The landings the bridge's ends stand on, one a bank (cells x0, x1, z0, z1, the ends left
# out): under the abutments, steps and posts the ground is level with the footpath's middle and
# bare, so those stand on the ground's top with no voxel inside it. Sunk into the ground, a
# piece a blast cut from them was freed inside the bank and stayed lodged there; a post in the
# grass beside the footpath stood in tufts of a height drawn at random at each load.
LANDINGS = ((22, 38, 70, 78), (22, 38, 13, 19))


def creek(x, z):
    d = abs(z - CREEK_Z - 2 * math.sin(x * 0.05))
    return CREEK_FLOOR + 4 * max(0.0, d - CREEK_BED)


def cell(x, z):
    h = 42 + 6 * math.sin(x * 0.07) + 5 * math.cos(z * 0.05)
    d = math.hypot(x - 90, z - 40)
    h += max(0.0, 60 - d * 2.0)
    bed = creek(x, z)
    in_creek = bed < h
    h = min(h, bed)
    road = abs(z - 80 - 10 * math.sin(x * 0.04))
    special = 255 if road < 0.7 else (20 if road < 3.5 else 0)
    if special:
        h = 44
    # A trodden footpath north from the road over the bridge: no grass, whose taller tufts stop
    # a walker as a low wall would.
    path = abs(x - PATH_X) <= 5 and z < 90
    grass = 0 if special or path else (120 if (x * 7 + z * 13) % 5 == 0 and not in_creek else 40)
    return int(h), grass, special


def landed(x, z):
    for x0, x1, z0, z1 in LANDINGS:
        if x0 <= x < x1 and z0 <= z < z1:
            return cell(PATH_X, (z0 + z1) // 2)[0], 0, 0
    return cell(x, z)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    folder = os.path.join(root, "data", "level", "terrain")
    os.makedirs(folder, exist_ok=True)
    rows = []
    for z in range(SIZE):
        row = []
        for x in range(SIZE):
            h, g, s = landed(x, z)
            row += [h, g, s, 255]
        rows.append(row)
    png(os.path.join(folder, "terrain.png"), SIZE, SIZE, rows)


if __name__ == "__main__":
    main()
