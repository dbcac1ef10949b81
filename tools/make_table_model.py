#!/usr/bin/env python3
"""Writes data/vox/table.vox, a small wooden table made from nothing but arithmetic, so it can
be rebuilt at any time (the content explorer's search finds it under "vox"):

    python3 tools/make_table_model.py [repository root]

MagicaVoxel file (z up): 12 x 8 x 8 voxels, a top two voxels thick (palette indices 57..72 are
wood in the engine's material table) on four legs one voxel square.
"""
import os
import sys

# The same MagicaVoxel writer as the vehicle models.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_vehicle_models import write_vox  # noqa: E402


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
