#!/usr/bin/env python3
"""Writes data/built-in/palette.vox: an empty MagicaVoxel model (one 1 x 1 x 1 model without
voxels) that carries the editor's standard palette. The editor's "Create File" copies it when
the user makes a new voxel model, so the model opens in MagicaVoxel with these colours.

The palette is ours, made from arithmetic: 8 rows of 32 colours. Rows 0 to 5 are hue ramps
(32 hues at one saturation and value each), row 6 is a ramp of earth and wood tones, row 7 a grey
ramp from white to black. Index 0 of the file (the last entry of the RGBA chunk) is unused by
voxels.

Usage: make_palette_vox.py [checkout root]
"""
import colorsys
import os
import struct
import sys


def chunk(cid, content, children=b""):
    return cid + struct.pack("<ii", len(content), len(children)) + content + children


def palette():
    colours = []
    rows = [(0.85, 1.0), (0.6, 0.95), (0.35, 0.95), (0.85, 0.7), (0.6, 0.5), (0.4, 0.3)]
    for saturation, value in rows:
        for i in range(32):
            r, g, b = colorsys.hsv_to_rgb(i / 32.0, saturation, value)
            colours.append((round(r * 255), round(g * 255), round(b * 255), 255))
    for i in range(32):  # earth and wood: warm hue, darkening
        r, g, b = colorsys.hsv_to_rgb(0.07 + 0.04 * (i % 4) / 3.0, 0.55, 0.9 - 0.75 * i / 31.0)
        colours.append((round(r * 255), round(g * 255), round(b * 255), 255))
    for i in range(32):  # greys, white to black
        v = round(255 * (1.0 - i / 31.0))
        colours.append((v, v, v, 255))
    return colours


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    folder = os.path.join(root, "data", "built-in")
    os.makedirs(folder, exist_ok=True)
    children = chunk(b"SIZE", struct.pack("<3i", 1, 1, 1))
    children += chunk(b"XYZI", struct.pack("<i", 0))
    children += chunk(b"RGBA", b"".join(struct.pack("<4B", *c) for c in palette()))
    with open(os.path.join(folder, "palette.vox"), "wb") as f:
        f.write(b"VOX " + struct.pack("<i", 150) + chunk(b"MAIN", b"", children))


if __name__ == "__main__":
    main()
