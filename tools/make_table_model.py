#!/usr/bin/env python3
"""Writes data/vox/table.vox, a small wooden table made from nothing but arithmetic, so it can
be rebuilt at any time (the content explorer's search finds it under "vox"):

    python3 tools/make_table_model.py [repository root]

MagicaVoxel file (z up): 12 x 8 x 8 voxels, a top two voxels thick (palette indices 57..72 are
wood in the engine's material table) on four legs one voxel square.
"""
import os
import struct
import sys


def chunk(cid, content, children=b""):
    return cid + struct.pack("<ii", len(content), len(children)) + content + children


def write_vox(path, size, voxels, colours):
    """voxels: {(x, y, z): palette index}; colours: {palette index: (r, g, b)}."""
    palette = [(0, 0, 0, 255)] * 256
    for index, rgb in colours.items():
        palette[index - 1] = (rgb[0], rgb[1], rgb[2], 255)
    data = b"".join(struct.pack("<4B", x, y, z, c) for (x, y, z), c in sorted(voxels.items()))
    children = chunk(b"SIZE", struct.pack("<3i", *size))
    children += chunk(b"XYZI", struct.pack("<i", len(voxels)) + data)
    children += chunk(b"RGBA", b"".join(struct.pack("<4B", *c) for c in palette))
    with open(path, "wb") as f:
        f.write(b"VOX " + struct.pack("<i", 150) + chunk(b"MAIN", b"", children))


TOP, LEG = 57, 58


def table():
    w, d, h = 12, 8, 8
    voxels = {}
    for x in range(w):
        for y in range(d):
            for z in (h - 2, h - 1):
                voxels[(x, y, z)] = TOP
    for x, y in ((1, 1), (w - 2, 1), (1, d - 2), (w - 2, d - 2)):
        for z in range(h - 2):
            voxels[(x, y, z)] = LEG
    return (w, d, h), voxels, {TOP: (150, 104, 62), LEG: (112, 76, 44)}


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    folder = os.path.join(root, "data", "vox")
    os.makedirs(folder, exist_ok=True)
    size, voxels, colours = table()
    write_vox(os.path.join(folder, "table.vox"), size, voxels, colours)


if __name__ == "__main__":
    main()
