#!/usr/bin/env python3
"""Draws the program's icon, lumora.png (256 x 256 RGBA): a rounded tile shading from night blue
to teal with a warm disc of light rising in it. Run once when the design changes:
    python3 tools/draw-icon.py src/Lumora/app/lumora.png
Plain Python (zlib and struct only), 4 x 4 samples a pixel for smooth edges."""
import math
import struct
import sys
import zlib

SIZE = 256
SS = 4


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def inside_tile(x, y):
    r, m = 52.0, 8.0
    lo, hi = m + r, SIZE - m - r
    cx, cy = min(max(x, lo), hi), min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and m <= x <= SIZE - m and m <= y <= SIZE - m


def sample(x, y):
    if not inside_tile(x, y):
        return None
    top, bottom = (29, 43, 83), (31, 122, 140)
    c = mix(top, bottom, y / SIZE)
    # the disc of light, with a soft glow around it
    dx, dy = x - 128.0, y - 140.0
    d = math.hypot(dx, dy)
    glow = max(0.0, 1.0 - (d - 62.0) / 46.0) if d > 62.0 else 1.0
    c = mix(c, (255, 209, 102), 0.35 * glow * glow)
    if d <= 62.0:
        c = mix((255, 214, 110), (247, 127, 0), min(1.0, max(0.0, (dy + 62.0) / 124.0)))
        # a horizon cutting the lower part of the disc
        if y > 168.0:
            c = mix(c, (20, 60, 90), 0.55)
    # three thin rays above the disc
    for ang in (-50.0, -90.0, -130.0):
        a = math.radians(ang)
        ux, uy = math.cos(a), math.sin(a)
        along = dx * ux + dy * uy
        across = abs(-dx * uy + dy * ux)
        if 74.0 <= along <= 104.0 and across <= 4.0:
            c = (255, 228, 160)
    return c


def main(out):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0]
            n = 0
            for sy in range(SS):
                for sx in range(SS):
                    c = sample(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    if c is not None:
                        n += 1
                        for i in range(3):
                            acc[i] += c[i]
            if n == 0:
                row += bytes(4)
            else:
                row += bytes(int(round(v / n)) for v in acc) + bytes([round(255 * n / SS / SS)])
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "lumora.png")
