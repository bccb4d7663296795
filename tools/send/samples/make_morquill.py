#!/usr/bin/env python3
"""Draws morquill.png, the project's 84 x 48 sample picture: a quill writing the name inside a display frame.

Only the standard library is used. Run it from anywhere:
    python3 tools/send/samples/make_morquill.py [OUTPUT.png] [--preview SCALED.png] [--pbm SAME.pbm]

--pbm writes the same pixels as a binary PBM, which a native program reads
with morquill-send's own PNM reader (the PNG needs the system's codecs).
"""

import math
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 84, 48

# Lowercase letters with two-pixel strokes, one string per row: three ascender
# rows, an x-height of six rows, two descender rows.
GLYPHS = {
    "m": ["", "", "", "#########.", "##..##..##", "##..##..##", "##..##..##", "##..##..##",
          "##..##..##"],
    "o": ["", "", "", ".####.", "##..##", "##..##", "##..##", "##..##", ".####."],
    "r": ["", "", "", "##.###", "#####.", "###...", "##....", "##....", "##...."],
    "q": ["", "", "", ".#####", "##..##", "##..##", "##..##", "##..##", ".#####", "....##",
          "....##"],
    "u": ["", "", "", "##..##", "##..##", "##..##", "##..##", "##..##", ".#####"],
    "i": ["", "##", "", "##", "##", "##", "##", "##", "##"],
    "l": ["##", "##", "##", "##", "##", "##", "##", "##", "##"],
}
LETTER_GAP_PX = 2


def blank():
    return [[False] * WIDTH for _ in range(HEIGHT)]


def setpx(img, x, y, on=True):
    if 0 <= x < WIDTH and 0 <= y < HEIGHT:
        img[y][x] = on


def glyph_width(rows):
    return max(len(r) for r in rows)


def draw_text(img, text, top):
    widths = [glyph_width(GLYPHS[c]) for c in text]
    total = sum(widths) + LETTER_GAP_PX * (len(text) - 1)
    x = (WIDTH - total) // 2
    for c, w in zip(text, widths):
        for dy, row in enumerate(GLYPHS[c]):
            for dx, ch in enumerate(row):
                if ch == "#":
                    setpx(img, x + dx, top + dy)
        x += w + LETTER_GAP_PX
    return total


def draw_frame(img):
    # A display's outline with rounded corners.
    for x in range(2, WIDTH - 2):
        setpx(img, x, 0)
        setpx(img, x, HEIGHT - 1)
    for y in range(2, HEIGHT - 2):
        setpx(img, 0, y)
        setpx(img, WIDTH - 1, y)
    for cx, cy in ((1, 1), (WIDTH - 2, 1), (1, HEIGHT - 2), (WIDTH - 2, HEIGHT - 2)):
        setpx(img, cx, cy)


def bezier(p0, p1, p2, t):
    u = 1 - t
    return (u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0],
            u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1])


def draw_quill(img):
    # The shaft curves from the feather's top (t = 0) down to the nib (t = 1).
    top, bend, nib = (76.0, 6.0), (54.0, 8.0), (32.0, 29.0)
    steps = 400
    samples = [bezier(top, bend, nib, i / steps) for i in range(steps + 1)]

    def vane_half_width(t):
        # Broad and rounded at the top, tapering to the bare shaft at t = 0.75.
        if t > 0.75:
            return 0.0
        return 6.0 * math.sin(math.pi * min(1.0, (t + 0.05) / 0.80)) ** 0.6

    shaft = set()
    for sx, sy in samples:
        shaft.add((round(sx), round(sy)))
    for y in range(HEIGHT):
        for x in range(WIDTH):
            best, best_i = 1e9, 0
            for i, (sx, sy) in enumerate(samples):
                d = (x - sx) ** 2 + (y - sy) ** 2
                if d < best:
                    best, best_i = d, i
            t = best_i / steps
            sx, sy = samples[best_i]
            tx = samples[min(best_i + 1, steps)][0] - samples[max(best_i - 1, 0)][0]
            ty = samples[min(best_i + 1, steps)][1] - samples[max(best_i - 1, 0)][1]
            side = tx * (y - sy) - ty * (x - sx)
            dist = math.sqrt(best)
            half = vane_half_width(t)
            if side > 0:
                half *= 0.7  # the lower vane is the narrower, as on a real feather
            # A few notches where the barbs have split apart.
            for notch_t, notch_side in ((0.30, 1), (0.52, -1)):
                if notch_side * side < 0 and abs(t - notch_t) < 0.025 and dist > 1.5:
                    half = 0
            if dist <= half:
                setpx(img, x, y)
    # The shaft: light through the vane, dark below it.
    for i, (sx, sy) in enumerate(samples):
        setpx(img, round(sx), round(sy), i / steps > 0.72)
    # The nib.
    nx, ny = round(nib[0]), round(nib[1])
    for dx, dy in ((0, 0), (1, 0), (-1, 1), (0, 1), (-1, 2), (-2, 2), (-2, 3)):
        setpx(img, nx + dx, ny + dy)


def draw_ink(img):
    # The line the nib has just written, ending in a flourish under the nib.
    points = []
    for i in range(240):
        x = 7 + i * 0.09
        y = 31 - 1.5 * math.sin((x - 7) / 2.2)
        points.append((x, y))
    for x, y in points:
        setpx(img, round(x), round(y))


def to_png(img):
    raw = b"".join(b"\x00" + bytes(0 if px else 255 for px in row) for row in img)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", len(img[0]), len(img), 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def to_pbm(img):
    rows = []
    for row in img:
        packed = bytearray((len(row) + 7) // 8)
        for x, px in enumerate(row):
            if px:
                packed[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(packed))
    return b"P4\n%d %d\n" % (len(img[0]), len(img)) + b"".join(rows)


def scaled(img, scale):
    return [[img[y // scale][x // scale] for x in range(WIDTH * scale)] for y in range(HEIGHT * scale)]


def draw():
    img = blank()
    draw_frame(img)
    draw_quill(img)
    draw_ink(img)
    draw_text(img, "morquill", 34)
    return img


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "morquill.png")
    preview = None
    pbm = None
    args = list(argv)
    if "--preview" in args:
        i = args.index("--preview")
        preview = args[i + 1]
        del args[i:i + 2]
    if "--pbm" in args:
        i = args.index("--pbm")
        pbm = args[i + 1]
        del args[i:i + 2]
    if args:
        out = args[0]
    img = draw()
    with open(out, "wb") as f:
        f.write(to_png(img))
    if preview:
        with open(preview, "wb") as f:
            f.write(to_png(scaled(img, 8)))
    if pbm:
        with open(pbm, "wb") as f:
            f.write(to_pbm(img))


if __name__ == "__main__":
    main(sys.argv[1:])
