#!/usr/bin/env python3
"""Writes tarvex.ico: the chip symbol of tarvex.svg (and of the window's own
icon) at the sizes Windows asks for, each as a PNG inside the icon file.

    python3 make_ico.py [OUT]        (default: tarvex.ico beside this script)
"""
import os
import struct
import sys
import zlib

# The symbol on its 32-unit grid, as in tarvex.svg: body, three pins a side.
RECTS = [(8, 8, 16, 16)]
for along in (10, 15, 20):
    RECTS += [(along, 3, 2, 5), (along, 24, 2, 5), (3, along, 5, 2), (24, along, 5, 2)]
DOT = (11.5, 11.5, 1.6)  # the white pin-1 mark
SIZES = (16, 24, 32, 48, 64, 256)
SAMPLES = 4  # per axis and pixel, for smooth edges at sizes other than 32


def colour_at(x, y):
    """RGBA of one point of the 32-unit grid."""
    cx, cy, r = DOT
    if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
        return (255, 255, 255, 255)
    for rx, ry, w, h in RECTS:
        if rx <= x < rx + w and ry <= y < ry + h:
            return (0, 0, 0, 255)
    return (0, 0, 0, 0)


def render(size):
    rows = []
    unit = 32.0 / size
    for py in range(size):
        row = bytearray([0])  # PNG filter: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) * unit,
                                  (py + (sy + 0.5) / SAMPLES) * unit)
                    # Premultiplied, so that the white dot blends into black.
                    acc[0] += c[0] * c[3]
                    acc[1] += c[1] * c[3]
                    acc[2] += c[2] * c[3]
                    acc[3] += c[3]
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(alpha)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "tarvex.ico")
    images = [render(s) for s in SIZES]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        dim = 0 if size == 256 else size  # 0 stands for 256
        data += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main()
