#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target into fuzz/corpus/<target>/.

Seeds are small, valid inputs (and a few near misses) from which the fuzzer
mutates; the layouts are those the targets read.
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def hex_record(rtype, address, data=b""):
    body = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, rtype]) + data
    return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper()


def hex_file(records, eol="\n"):
    return (eol.join(records) + eol).encode()


def crc32_words(data):
    crc = 0xFFFFFFFF
    for i in range(0, len(data), 4):
        w = struct.unpack_from("<I", data, i)[0]
        for bit in range(31, -1, -1):
            top = crc >> 31
            crc = (crc << 1) & 0xFFFFFFFF
            if top ^ (w >> bit & 1):
                crc ^= 0x04C11DB7
    return crc


def frame(response=b"", control=0):
    """One exchange of the scripted programmer: control byte, 65 response bytes."""
    return bytes([control]) + (b"\x00" + response).ljust(65, b"\x00")[:65]


def record_bytes(name_length, series=1, flags=0x02, length=1004, mark=0xAA):
    head = struct.pack("<BBBBiiII", mark, name_length, series, flags, 0, 0, 0x08000000, length)
    time = bytes([20, 5, 7, 8, 9, 10])
    rolling = struct.pack("<HIiiiB", 0, 0x08004000, 0, 0, 1, 3)
    return head + time + rolling


def srec_record(rtype, address, data=b""):
    width = {0: 2, 1: 2, 2: 3, 3: 4, 5: 2, 6: 3, 7: 4, 8: 3, 9: 2}[rtype]
    body = bytes([width + len(data) + 1]) + address.to_bytes(width, "big") + data
    return f"S{rtype}" + (body + bytes([0xFF - sum(body) & 0xFF])).hex().upper()


def elf_file(segments, machine=40, etype=2, sections=()):
    """A 32-bit little-endian executable; segments are (type, paddr, vaddr, bytes, memsz extra),
    sections (segment index, start in it, size, type, flags), their headers last."""
    phoff = 52
    data_at = phoff + 32 * len(segments)
    table, blob, offsets = b"", b"", []
    for ptype, paddr, vaddr, content, extra in segments:
        offsets.append(data_at + len(blob))
        table += struct.pack("<IIIIIIII", ptype, data_at + len(blob), vaddr, paddr, len(content),
                             len(content) + extra, 5, 4)
        blob += content
    shoff = data_at + len(blob) if sections else 0
    shnum = len(sections) + 1 if sections else 0
    header = b"\x7fELF\x01\x01\x01" + bytes(9)
    header += struct.pack("<HHIIIIIHHHHHH", etype, machine, 1, 0x08000009, phoff, shoff,
                          0x05000200, 52, 32, len(segments), 40, shnum, 0)
    shdrs = bytes(40) if sections else b""
    for segment, start, size, stype, flags in sections:
        shdrs += struct.pack("<IIIIIIIIII", 0, stype, flags, 0, offsets[segment] + start, size,
                             0, 0, 4, 0)
    return header + table + blob + shdrs


def write(target, name, content):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)


def hex_seeds():
    linear = hex_file([
        hex_record(4, 0, b"\x08\x00"),
        hex_record(0, 0x0000, bytes(range(16))),
        hex_record(0, 0x0010, bytes(range(16, 32))),
        hex_record(5, 0, b"\x08\x00\x01\x01"),
        hex_record(1, 0),
    ])
    segment_gap = hex_file([
        hex_record(2, 0, b"\x10\x00"),
        hex_record(0, 0x0100, b"\xde\xad\xbe\xef"),
        hex_record(0, 0x0110, b"\x01\x02\x03"),
        hex_record(3, 0, b"\x00\x00\x01\x00"),
        hex_record(1, 0),
    ], eol="\r\n")
    loose = b"  " + hex_record(0, 0x8000, b"\x55\xaa").lower().encode() + b"\t\n" + \
        hex_record(1, 0).encode()
    bad_sum = hex_file([hex_record(0, 0, b"\x01\x02")[:-2] + "00", hex_record(1, 0)])
    # The last record ends right at the 1 MB capacity.
    edge = hex_file([
        hex_record(4, 0, b"\x08\x00"),
        hex_record(0, 0x0000, b"\x01\x02\x03\x04"),
        hex_record(4, 0, b"\x08\x0f"),
        hex_record(0, 0xFFF0, bytes(range(0xF0, 0x100))),
        hex_record(1, 0),
    ])
    return {"linear.hex": linear, "capacity-edge.hex": edge, "segment-gap.hex": segment_gap, "loose.hex": loose,
            "bad-checksum.hex": bad_sum}


def main():
    hexes = hex_seeds()
    for name, content in hexes.items():
        write("fuzz_hex_reader", name, content)
        # fuzz_hex_file: a read size byte (chunks of 1 + that byte), then the file.
        for size in (0, 6, 255):
            write("fuzz_hex_file", f"{name}-{size + 1}", bytes([size]) + content)

    # fuzz_image_load: name selector, BIN start address, content.
    address = struct.pack("<I", 0x08004000)
    write("fuzz_image_load", "hex", b"\x00" + address + hexes["linear.hex"])
    write("fuzz_image_load", "upper-hex", b"\x01" + address + hexes["segment-gap.hex"])
    write("fuzz_image_load", "bin", b"\x02" + address + bytes(range(37)))
    write("fuzz_image_load", "txt", b"\x04" + address + b"hello")
    write("fuzz_image_load", "no-dot-hex", b"\x05" + address + hexes["bad-checksum.hex"])

    srecs = {
        "s37": "\n".join([srec_record(0, 0, b"app"), srec_record(3, 0x08000000, bytes(range(16))),
                          srec_record(3, 0x08000020, bytes(range(16, 21))), srec_record(5, 2),
                          srec_record(7, 0x08000000)]).encode() + b"\n",
        "s19": "\r\n".join([srec_record(1, 0x1000, b"\xde\xad\xbe\xef"), srec_record(1, 0x0ff0, b"\x01"),
                            srec_record(9, 0)]).encode(),
        "s28-s6": "\n".join([srec_record(2, 0x123456, b"\x55\xaa"), srec_record(6, 1),
                             srec_record(8, 0)]).encode(),
        "bad-count": "\n".join([srec_record(1, 0, b"\x01"), srec_record(5, 3),
                                srec_record(9, 0)]).encode(),
    }
    for name, content in srecs.items():
        # fuzz_srec_reader: a read size byte (chunks of 1 + that byte), then the file.
        for size in (0, 6, 255):
            write("fuzz_srec_reader", f"{name}-{size + 1}", bytes([size]) + content)

    code = bytes((i * 13 + 5) & 0xFF for i in range(48))
    elves = {
        "flash-data-bss": elf_file([(1, 0x08000000, 0x08000000, code, 0),
                                    (1, 0x08000030, 0x20000000, b"\x11\x22\x33\x44", 0x40),
                                    (1, 0x20000004, 0x20000004, b"", 0x100),
                                    (1, 0x08000400, 0x08000400, b"\xc0\xff\xee\x00", 0),
                                    (4, 0, 0, b"note", 0)]),
        "one-segment": elf_file([(1, 0x08004000, 0x08004000, code, 0)]),
        "ram-segment": elf_file([(1, 0x08000000, 0x08000000, code, 0),
                                 (1, 0x20000000, 0x20000000, code[:8], 0)]),
        "not-arm": elf_file([(1, 0, 0, code, 0)], machine=62),
        # Padding between two sections and a .bss section inside the segments.
        "sections": elf_file([(1, 0x08000000, 0x08000000, code, 0),
                              (1, 0x08000030, 0x20000000, b"\x11\x22\x33\x44", 0x40)],
                             sections=[(0, 0, 20, 1, 6), (0, 24, 24, 1, 2), (1, 0, 4, 1, 3),
                                       (1, 4, 0x40, 8, 3), (0, 0, 48, 1, 0)]),
    }
    for name, content in elves.items():
        write("fuzz_elf_reader", name, content)

    write("fuzz_image_load", "elf", b"\x0a" + address + elves["flash-data-bss"])
    write("fuzz_image_load", "srec", b"\x0d" + address + srecs["s37"])
    write("fuzz_image_load", "srec-named-hex", b"\x00" + address + srecs["s19"])

    # fuzz_connect_read: scripted programmer frames only.
    name = b"a.hex\x00"
    rec = record_bytes(len(name))
    write("fuzz_connect_read", "newer", frame(struct.pack("<I", 0x1002)) +
          frame(struct.pack("<I", 0x0108)) + frame(rec) + frame(name))
    write("fuzz_connect_read", "older-alt-record", frame(struct.pack("<I", 0x0102)) +
          frame(b"\xff" * 64) + frame(record_bytes(0xFF, mark=0x00)) + frame(b"x" * 64))
    write("fuzz_connect_read", "version-write-fails", frame(control=1))

    # fuzz_download: inputs, then frames.
    image_len, pattern = 37, 7
    image = bytes((pattern + i * 31 + (i >> 8)) & 0xFF for i in range(image_len))
    padded = image + b"\xff" * (-image_len % 4)
    inputs = struct.pack("<HBBB", image_len, pattern, 1, 0x02)
    inputs += bytes([1]) + b"0" + bytes([5]) + b"a.hex"
    inputs += struct.pack("<IHIiiBI", 0x08000000, 0, 0x08004000, 0, 1, 3, 0x1002)
    chunks = max(1, (len(padded) + 31) // 32)
    done = frame(b"\x00")
    ok_run = inputs + done * (4 + chunks) + frame(struct.pack("<I", crc32_words(padded))) + \
        frame(record_bytes(6)) + frame(b"a.hex\x00")
    write("fuzz_download", "complete", ok_run)
    write("fuzz_download", "crc-differs", inputs + done * (4 + chunks) + frame(b"\x12\x34\x56\x78"))
    write("fuzz_download", "chunk-refused", inputs + done * 5 + frame(b"\x01"))

    # fuzz_job_view: version word, 64 record bytes, name bytes.
    def view(version, record, name_bytes):
        return struct.pack("<I", version) + record.ljust(64, b"\x00") + name_bytes

    write("fuzz_job_view", "a-hex", view(0x1002, record_bytes(6), b"a.hex\x00"))
    write("fuzz_job_view", "gbk-name", view(0x0102, record_bytes(9, flags=0x3F),
                                            "测试程序.hex".encode("gbk") + b"\x00"))
    write("fuzz_job_view", "erased", view(0x0FFF, b"\xff" * 64, b"\xff" * 64))

    # fuzz_job_file: a job file's text, which is also read as a job log.
    job = (
        '{\n  "format": 1,\n  "image": {"path": "固件/app.hex", "sha256": "%s", "size": 40},\n'
        '  "bin_address": null,\n  "series": "STM32F1XX",\n'
        '  "options": {"read_protect": true, "verify": true, "restart": false,'
        ' "full_erase": false, "lock_chip": false},\n'
        '  "count_limit": 1000,\n'
        '  "rolling": {"enabled": true, "address": "0x08004000", "initial": 1, "step": 1,'
        ' "width": 4, "order": "le"},\n'
        '  "next_serial": 3001%s\n}\n'
    )
    sha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
    write("fuzz_job_file", "job", (job % (sha, "")).encode())
    write("fuzz_job_file", "unknown-members", (job % (sha, ',\n  "station": {"line": 3}')).encode())
    write("fuzz_job_file", "newer", (job % (sha, "")).replace('"format": 1', '"format": 2').encode())
    write("fuzz_job_file", "bin-no-rolling",
          (job % (sha, "")).replace('"app.hex"', '"app.bin"').replace(
              '"bin_address": null', '"bin_address": "0x08002000"').encode())
    log_line = (
        '{"time": "2024-05-01T10:00:00+02:00", "kind": "download", "device": "sim:%d",'
        ' "file": "app.hex", "ok": true, "serials": {"address": 134234112, "width": %d,'
        ' "order": "le", "step": %d, "first": %d, "last": null, "count": %s}}\n'
    )
    write("fuzz_job_file", "log", (log_line % (0, 4, 1, 1, "1000") + log_line % (1, 4, 1, 500, "1000")
                                   + "no json\n" + log_line % (2, 2, -3, 60000, "null")).encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
