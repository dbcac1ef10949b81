#!/usr/bin/env python3
"""Writes the night demo level's sky, data/env/night.dds, from arithmetic alone:

    python3 tools/make_night_sky.py [repository root]

A float cube map (the same DDS layout and texel directions as the day sky of
make_demo_assets.py) of 256 x 256 faces with every mip level: a deep blue sky darkening from a
faint horizon glow to the zenith, a dark ground, about a thousand stars of differing
brightness scattered by a fixed hash over the upper half, thinning towards the horizon, and a
pale moon of a few texels high in the north-east. Its values are linear light, a few
hundredths at most apart from the stars and the moon, so that the level's exposure range
decides how bright the night looks.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_demo_assets import lerp, normalise, texel_direction, write_dds_cube  # noqa: E402

FACE_SIZE = 256
MOON = normalise((0.35, 0.55, 0.76))
MOON_RADIUS = 0.035  # radians, about six texels


def star(face, x, y):
    # A fixed integer hash per texel: about one texel in two hundred holds a star, a single
    # texel each, so that stars stay points of light.
    h = (face * 73856093) ^ (x * 19349663) ^ (y * 83492791)
    h = (h * 2654435761) & 0xFFFFFFFF
    h ^= h >> 15
    if h % 200 != 0:
        return 0.0
    return 0.05 + ((h >> 8) % 1000) / 1000.0 * 0.45


def sky_colour(d, face, x, y):
    horizon = (0.020, 0.024, 0.045)
    zenith = (0.002, 0.003, 0.012)
    ground = (0.004, 0.004, 0.003)
    h = d[1]
    if h < 0.0:
        return lerp(horizon, ground, min(1.0, (-h) ** 0.5))
    c = lerp(horizon, zenith, min(1.0, h ** 0.5))
    s = star(face, x, y) * min(1.0, h * 5.0)
    c = tuple(v + s * k for v, k in zip(c, (0.9, 0.95, 1.0)))
    angle = math.acos(max(-1.0, min(1.0, sum(a * b for a, b in zip(d, MOON)))))
    if angle < MOON_RADIUS:
        c = (1.6, 1.65, 1.8)
    return c


def face_level0(face):
    s = FACE_SIZE
    texels = []
    for y in range(s):
        for x in range(s):
            u = (x + 0.5) * 2.0 / s - 1.0
            v = (y + 0.5) * 2.0 / s - 1.0
            d = normalise(texel_direction(face, u, v))
            texels.append(sky_colour(d, face, x, y) + (1.0,))
    return texels


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    os.makedirs(os.path.join(root, "data", "env"), exist_ok=True)
    write_dds_cube(os.path.join(root, "data", "env", "night.dds"), FACE_SIZE, face_level0)


if __name__ == "__main__":
    main()
