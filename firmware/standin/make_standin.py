#!/usr/bin/env python3
"""Writes the stand-in programmer firmware: an image of the real one's form
(24748 bytes for 0x08004000, vector table first, version word 0x00000108 at
offset 0xEC) that carries no working code. Run: make_standin.py OUT.bin"""
import struct
import sys

SIZE = 24748
BASE = 0x08004000
VERSION = 0x00000108


def main(out):
    image = bytearray(SIZE)
    # Filler that is no code: a fixed pseudo-random sequence, so the CRC of the
    # whole image depends on every byte.
    x = 0x2545F491
    for i in range(SIZE):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        image[i] = x & 0xFF
    # Vector table: initial stack pointer, reset handler inside the image
    # (Thumb bit set), every other vector at a default handler.
    struct.pack_into("<I", image, 0, 0x20002000)
    struct.pack_into("<I", image, 4, BASE + 0x101)
    for off in range(8, 0xEC, 4):
        struct.pack_into("<I", image, off, BASE + 0x111)
    struct.pack_into("<I", image, 0xEC, VERSION)
    with open(out, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main(sys.argv[1])
