#!/usr/bin/env python3
"""Renders samples/photo.pgm: a photo-like scene of smooth tones (a lit ball
and its soft shadow on a floor, before a graded wall) for trying --dither.
Standard library only; the same bytes on every run.

    python3 tools/send/samples/make_photo.py [OUT.pgm]
"""
import math
import random
import sys

WIDTH, HEIGHT = 336, 192  # four times the display, so --fit averages each dot


def render():
    rng = random.Random(84)
    cx, cy, r = 150.0, 92.0, 62.0          # the ball on the screen, in pixels
    light = (-0.55, -0.6, 0.58)             # towards the light, from the upper left
    norm = math.sqrt(sum(c * c for c in light))
    lx, ly, lz = (c / norm for c in light)
    horizon = 128
    rows = []
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            if y < horizon:  # the wall: lighter towards the light
                v = 0.78 - 0.25 * (y / horizon) - 0.18 * (x / WIDTH)
            else:            # the floor, and the ball's soft shadow on it
                v = 0.62 + 0.2 * ((y - horizon) / (HEIGHT - horizon))
                sx, sy = (x - (cx + 55)) / 95.0, (y - 162) / 18.0
                d = math.sqrt(sx * sx + sy * sy)
                v *= 1.0 - 0.55 * max(0.0, 1.0 - d) ** 1.5
            dx, dy = (x - cx) / r, (y - cy) / r
            if dx * dx + dy * dy <= 1.0:  # the ball: diffuse light, a highlight, some ambient
                dz = math.sqrt(1.0 - dx * dx - dy * dy)
                lambert = max(0.0, dx * lx + dy * ly + dz * lz)
                hx, hy, hz = lx, ly, lz + 1.0
                hn = math.sqrt(hx * hx + hy * hy + hz * hz)
                specular = max(0.0, (dx * hx + dy * hy + dz * hz) / hn) ** 40
                v = 0.08 + 0.72 * lambert + 0.5 * specular
            v += rng.gauss(0.0, 0.015)  # a little sensor grain
            row.append(max(0, min(255, round(v * 255))))
        rows.append(bytes(row))
    return b"P5\n%d %d\n255\n" % (WIDTH, HEIGHT) + b"".join(rows)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "tools/send/samples/photo.pgm"
    with open(out, "wb") as f:
        f.write(render())
