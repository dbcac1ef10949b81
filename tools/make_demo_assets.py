#!/usr/bin/env python3
"""Writes the demo level's own assets: the sky cube map data/env/cloudy.dds and the brick
brush data/brush/brick.vox. Both are made here from nothing but arithmetic, so they can be
rebuilt at any time:

    python3 tools/make_demo_assets.py [repository root]

cloudy.dds: a float cube map (legacy DDS header, format 116 = RGBA32F) of 128 x 128 faces with
every mip level down to 1 x 1: a sky gradient from a pale horizon to a blue zenith, a grey-brown
ground, soft clouds and a small bright sun disc in a soft halo high in the south-west, centred
on a texel so that the loader finds the sun at the disc's middle. Each texel's direction
follows the cube-map loader's reading of the file (face order +x, -x, +y, -y, +z, -z; texel
(x, y) at u = (x + 0.5) * 2 / s - 1, v = (y + 0.5) * 2 / s - 1; face 0 looks along
(1, -v, u), face 1 (-1, -v, -u), face 2 (u, 1, -v), face 3 (u, -1, v), face 4 (u, -v, -1),
face 5 (-u, -v, 1): where the cube texture shows the texel once the loader has mirrored the
faces and swapped the last two), so the sun the loader finds is the one drawn, and the one
placed here.

brick.vox: an 8 x 8 x 6 MagicaVoxel brush (z up) of bricks in running bond, two brick rows of
two voxels with a mortar course above each. Its palette indices lie in 73..104, which the
model loader files as masonry.
"""
import math
import os
import struct
import sys

FACE_SIZE = 128
SUN = (-0.45, 0.62, -0.64)  # towards the sun; normalised below


def normalise(v):
    n = math.sqrt(sum(c * c for c in v))
    return tuple(c / n for c in v)


def texel_direction(face, u, v):
    return {
        0: (1.0, -v, u),
        1: (-1.0, -v, -u),
        2: (u, 1.0, -v),
        3: (u, -1.0, v),
        4: (u, -v, -1.0),
        5: (-u, -v, 1.0),
    }[face]


def lerp(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def cloud(d):
    # A few smooth waves over the direction: soft, regular blobs with no random numbers.
    return max(0.0, math.sin(5.1 * d[0] + 1.3) * math.sin(4.3 * d[2] + 0.7) * math.cos(3.7 * d[1] - 0.4))


def sky_colour(d):
    horizon = (0.78, 0.84, 0.92)
    zenith = (0.22, 0.42, 0.78)
    ground = (0.32, 0.29, 0.25)
    y = d[1]
    if y >= 0.0:
        c = lerp(horizon, zenith, min(1.0, y ** 0.6))
        c = lerp(c, (0.93, 0.93, 0.95), 0.75 * cloud(d) * min(1.0, 4.0 * y))
    else:
        c = lerp(horizon, ground, min(1.0, (-y) ** 0.5))
    return c


SUN_RADIUS = 0.02    # radians: the disc, a few texels across
HALO_RADIUS = 0.09   # radians: the bright haze around it


def sun_light(d, sun):
    """What the sun adds in direction d: a disc brightest at its middle (so that the brightest
    texel, which the loader takes for the sun, is the one at its centre) in a soft halo."""
    angle = math.acos(max(-1.0, min(1.0, sum(a * b for a, b in zip(d, sun)))))
    light = 0.0
    if angle < SUN_RADIUS:
        light += 24.0 - 10.0 * (angle / SUN_RADIUS) ** 2
    if angle < HALO_RADIUS:
        light += 0.6 * (1.0 - angle / HALO_RADIUS) ** 3
    return light


def face_level0(face, sun_texel):
    s = FACE_SIZE
    sun = normalise(texel_direction(sun_texel[0], (sun_texel[1] + 0.5) * 2.0 / s - 1.0,
                                    (sun_texel[2] + 0.5) * 2.0 / s - 1.0))
    texels = []
    for y in range(s):
        for x in range(s):
            u = (x + 0.5) * 2.0 / s - 1.0
            v = (y + 0.5) * 2.0 / s - 1.0
            d = normalise(texel_direction(face, u, v))
            r, g, b = sky_colour(d)
            light = sun_light(d, sun)
            r, g, b = r + light, g + light * 0.88, b + light * 0.71
            texels.append((r, g, b, 1.0))
    return texels


def downsample(texels, s):
    h = s // 2
    out = []
    for y in range(h):
        for x in range(h):
            quad = [texels[(2 * y + j) * s + 2 * x + i] for j in (0, 1) for i in (0, 1)]
            out.append(tuple(sum(t[k] for t in quad) / 4.0 for k in range(4)))
    return out


def sun_texel():
    # The texel whose centre direction is nearest the sun.
    sun = normalise(SUN)
    best, where = -2.0, None
    for face in range(6):
        for y in range(FACE_SIZE):
            for x in range(FACE_SIZE):
                u = (x + 0.5) * 2.0 / FACE_SIZE - 1.0
                v = (y + 0.5) * 2.0 / FACE_SIZE - 1.0
                d = normalise(texel_direction(face, u, v))
                dot = sum(a * b for a, b in zip(d, sun))
                if dot > best:
                    best, where = dot, (face, x, y)
    return where


def write_cube(path):
    sun = sun_texel()
    write_dds_cube(path, FACE_SIZE, lambda face: face_level0(face, sun))


def write_dds_cube(path, size, level0):
    """A float cube map with every mip level; level0(face) gives a face's texels, rows first."""
    mips = int(math.log2(size)) + 1
    body = bytearray()
    for face in range(6):
        level = level0(face)
        s = size
        for _ in range(mips):
            for t in level:
                body += struct.pack("<4f", *t)
            if s > 1:
                level = downsample(level, s)
                s //= 2
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x8  # caps, height, width, pixel format, mips, pitch
    pixel_format = struct.pack("<8I", 32, 0x4, 116, 0, 0, 0, 0, 0)
    caps = 0x1000 | 0x8 | 0x400000  # texture, complex, mipmap
    caps2 = 0x200 | 0xFC00           # cube map with all six faces
    header = struct.pack("<7I", 124, flags, size, size, size * 16, 0, mips)
    header += b"\0" * 44 + pixel_format + struct.pack("<5I", caps, caps2, 0, 0, 0)
    assert len(header) == 124
    with open(path, "wb") as f:
        f.write(b"DDS " + header + body)


def chunk(cid, content, children=b""):
    return cid + struct.pack("<ii", len(content), len(children)) + content + children


BRICK_A, BRICK_B, MORTAR = 80, 81, 90


def write_brick(path):
    sx, sy, sz = 8, 8, 6
    voxels = []
    for z in range(sz):
        row = z // 3
        for y in range(sy):
            for x in range(sx):
                if z % 3 == 2 or (x + y + 4 * row) % 8 == 7:
                    c = MORTAR
                else:
                    c = BRICK_A if ((x + y + 4 * row) // 8 + row) % 2 == 0 else BRICK_B
                voxels.append(struct.pack("<4B", x, y, z, c))
    palette = [(0, 0, 0, 255)] * 256
    palette[BRICK_A - 1] = (158, 62, 44, 255)
    palette[BRICK_B - 1] = (139, 54, 40, 255)
    palette[MORTAR - 1] = (176, 170, 160, 255)
    children = chunk(b"SIZE", struct.pack("<3i", sx, sy, sz))
    children += chunk(b"XYZI", struct.pack("<i", len(voxels)) + b"".join(voxels))
    children += chunk(b"RGBA", b"".join(struct.pack("<4B", *c) for c in palette))
    with open(path, "wb") as f:
        f.write(b"VOX " + struct.pack("<i", 150) + chunk(b"MAIN", b"", children))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    os.makedirs(os.path.join(root, "data", "env"), exist_ok=True)
    os.makedirs(os.path.join(root, "data", "brush"), exist_ok=True)
    write_cube(os.path.join(root, "data", "env", "cloudy.dds"))
    write_brick(os.path.join(root, "data", "brush", "brick.vox"))


if __name__ == "__main__":
    main()
