#!/usr/bin/env python3
"""Writes the stand-in programmer firmware: an image of the real one's form
(24748 bytes for 0x08004000, vector table first, version word 0x00000108 at
offset 0xEC) that carries no working code. Run: make_standin.py OUT.bin
[--size BYTES] [--version WORD]; another size and version make an image for
checking that nothing depends on the stand-in's own numbers."""
import argparse
import struct

SIZE = 24748
BASE = 0x08004000
VERSION = 0x00000108


def main(out, size=SIZE, version=VERSION):
    if size % 4 or size < 0xF0:
        raise SystemExit("size must be a multiple of 4 and hold the version word")
    image = bytearray(size)
    # Filler that is no code: a fixed pseudo-random sequence, so the CRC of the
    # whole image depends on every byte.
    x = 0x2545F491
    for i in range(size):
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
    struct.pack_into("<I", image, 0xEC, version)
    with open(out, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--size", type=lambda t: int(t, 0), default=SIZE)
    parser.add_argument("--version", type=lambda t: int(t, 0), default=VERSION)
    args = parser.parse_args()
    main(args.out, args.size, args.version)
