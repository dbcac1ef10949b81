#!/usr/bin/env python3
"""Writes the demo level's vehicle models under data/vox/vehicles/, made from nothing but
arithmetic, so they can be rebuilt at any time:

    python3 tools/make_vehicle_models.py [repository root]

MagicaVoxel files (z up; the model's +y becomes the world's -z, the way vehicles drive):

car_body.vox   16 x 36 x 10: a small hatchback without wheels. A metal chassis and body
               (indices 121..136: metal), a glass cabin (index 9..: glass), headlights at the
               front (palette index 1, lit while someone drives; the level's two headlight
               lights stand on them), brake lights at the back (index 6) and reverse lights
               beside them (index 7), a dashboard lamp (index 8, lit once the engine runs).
               The four lamp indices are emissive materials.
car_wheel.vox  2 x 6 x 6: a tyre (indices 153..168: plastic) round a metal hub, the axle along x.
boat_hull.vox  14 x 30 x 6: an open wooden rowing-boat hull (indices 57..72: wood), its bow at +y.
"""
import os
import struct
import sys


def chunk(cid, content, children=b""):
    return cid + struct.pack("<ii", len(content), len(children)) + content + children


def vox_dict(pairs):
    out = struct.pack("<i", len(pairs))
    for key, value in pairs:
        for text in (key, value):
            out += struct.pack("<i", len(text)) + text.encode("ascii")
    return out


def write_vox(path, size, voxels, colours, glowing=()):
    """voxels: {(x, y, z): palette index}; colours: {palette index: (r, g, b)}; glowing: the
    palette indices that emit light (an "_emit" material of emission 4)."""
    palette = [(0, 0, 0, 255)] * 256
    for index, rgb in colours.items():
        palette[index - 1] = (rgb[0], rgb[1], rgb[2], 255)
    data = b"".join(struct.pack("<4B", x, y, z, c) for (x, y, z), c in sorted(voxels.items()))
    children = chunk(b"SIZE", struct.pack("<3i", *size))
    children += chunk(b"XYZI", struct.pack("<i", len(voxels)) + data)
    children += chunk(b"RGBA", b"".join(struct.pack("<4B", *c) for c in palette))
    for index in glowing:
        children += chunk(b"MATL", struct.pack("<i", index) +
                          vox_dict([("_type", "_emit"), ("_emit", "0.4"), ("_flux", "2")]))
    with open(path, "wb") as f:
        f.write(b"VOX " + struct.pack("<i", 150) + chunk(b"MAIN", b"", children))


HEADLIGHT, BRAKE, REVERSE, DASH = 1, 6, 7, 8
GLASS = 9
PAINT, PAINT_DARK, CHASSIS = 122, 124, 130
TYRE, HUB = 160, 128
PLANK_A, PLANK_B, RIM = 60, 62, 66


def car_body():
    sx, sy, sz = 16, 36, 10
    v = {}
    for x in range(sx):
        for y in range(sy):
            # Chassis and lower body: full width, wheel arches cut out at both axles.
            for z in range(0, 5):
                arch = any(abs(y - a) <= 3 for a in (6, 29)) and (x < 2 or x >= sx - 2) and z < 4
                if not arch:
                    v[(x, y, z)] = CHASSIS if z == 0 else PAINT
            # Cabin: from the windscreen to the tailgate, glass on the sides and ends.
            if 8 <= y <= 27 and 1 <= x < sx - 1:
                for z in range(5, 9):
                    edge = x in (1, sx - 2) or y in (8, 27)
                    v[(x, y, z)] = GLASS if edge and z < 8 else PAINT_DARK
            if 8 <= y <= 27 and 1 <= x < sx - 1:
                v[(x, y, 9)] = PAINT
    for x in (2, 3, sx - 4, sx - 3):
        v[(x, sy - 1, 3)] = HEADLIGHT
    for x in (1, 2, sx - 3, sx - 2):
        v[(x, 0, 3)] = BRAKE
    for x in (4, sx - 5):
        v[(x, 0, 3)] = REVERSE
    v[(4, 26, 5)] = DASH
    colours = {HEADLIGHT: (250, 245, 210), BRAKE: (200, 20, 20), REVERSE: (235, 235, 235), DASH: (90, 200, 90),
               GLASS: (150, 190, 210), PAINT: (40, 90, 160), PAINT_DARK: (30, 70, 130), CHASSIS: (50, 50, 55)}
    return (sx, sy, sz), v, colours, (HEADLIGHT, BRAKE, REVERSE, DASH)


def car_wheel():
    sx, sy, sz = 2, 6, 6
    v = {}
    for x in range(sx):
        for y in range(sy):
            for z in range(sz):
                dy, dz = y - 2.5, z - 2.5
                r2 = dy * dy + dz * dz
                if r2 <= 7.0:
                    v[(x, y, z)] = HUB if r2 <= 1.0 else TYRE
    return (sx, sy, sz), v, {TYRE: (25, 25, 25), HUB: (170, 170, 175)}


def boat_hull():
    sx, sy, sz = 14, 30, 6
    v = {}
    for y in range(sy):
        # The bow narrows to a point over its last eight rows.
        half = 7.0 if y < sy - 8 else 7.0 * (sy - y) / 8.0
        for x in range(sx):
            dx = abs(x - 6.5)
            if dx > half:
                continue
            for z in range(sz):
                wall = dx > half - 1.0 or y == 0 or z == 0
                if wall:
                    v[(x, y, z)] = RIM if z == sz - 1 else (PLANK_A if (z + y // 6) % 2 else PLANK_B)
    # Two thwarts to sit on.
    for y in (9, 18):
        for x in range(1, sx - 1):
            v[(x, y, 3)] = PLANK_B
    return (sx, sy, sz), v, {PLANK_A: (120, 82, 48), PLANK_B: (105, 70, 40), RIM: (80, 52, 30)}


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    folder = os.path.join(root, "data", "vox", "vehicles")
    os.makedirs(folder, exist_ok=True)
    for name, make in (("car_body", car_body), ("car_wheel", car_wheel), ("boat_hull", boat_hull)):
        size, voxels, colours, *glowing = make()
        write_vox(os.path.join(folder, name + ".vox"), size, voxels, colours, glowing[0] if glowing else ())


if __name__ == "__main__":
    main()
