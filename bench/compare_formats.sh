#!/usr/bin/env bash
# Whole-process load time of a 1 MB image as ELF and as S-records:
# `tarvex-cli image FILE --output out.bin` next to objcopy converting the same
# file to binary (`objcopy -O binary`, `objcopy -I srec -O binary`), run in
# pairs: each round runs both commands back to back, the order alternating
# from round to round, and times each one's wall clock. It prints the median
# of each command and the median of the per-round ratios.
#
#   bench/compare_formats.sh [TARVEX_CLI]     (default build-bench/cli/tarvex-cli)
#
# ROUNDS sets the number of rounds (default 40). The ELF file is an ARM
# executable of one loadable segment at 0x08000000 (one .text section)
# followed by 256 KB that a loader skips (as symbols and debug information
# are), then the section headers, as a linker writes them; the S-record file is
# what objcopy writes for the same bytes. arm-none-eabi-objcopy is used when
# installed, else objcopy.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${1:-$root/build-bench/cli/tarvex-cli}"
rounds="${ROUNDS:-40}"
if [ ! -x "$cli" ]; then
    echo "no tarvex-cli at $cli (cmake --build build-bench --target tarvex-cli)" >&2
    exit 2
fi
objcopy=objcopy
if command -v arm-none-eabi-objcopy >/dev/null; then
    objcopy=arm-none-eabi-objcopy
fi
for tool in "$objcopy" python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing (apt-get install -y binutils python3)" >&2
        exit 2
    fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import random, struct, sys
work = sys.argv[1]
random.seed(1)
image = random.randbytes(1 << 20)
open(f"{work}/image.bin", "wb").write(image)
# Headers, the segment at a page boundary, 256 KB of what a loader skips, then
# the section headers (a null section, .text over the segment, .shstrtab).
names = b"\0.text\0.shstrtab\0"
names_at = 0x1000 + len(image) + (256 << 10)
shoff = names_at + len(names)
header = b"\x7fELF\x01\x01\x01" + bytes(9)
header += struct.pack("<HHIIIIIHHHHHH", 2, 40, 1, 0x08000001, 52, shoff, 0x05000200, 52, 32, 1,
                      40, 3, 2)
header += struct.pack("<IIIIIIII", 1, 0x1000, 0x08000000, 0x08000000, len(image), len(image), 5, 0x1000)
sections = bytes(40)
sections += struct.pack("<IIIIIIIIII", 1, 1, 6, 0x08000000, 0x1000, len(image), 0, 0, 4, 0)
sections += struct.pack("<IIIIIIIIII", 7, 3, 0, 0, names_at, len(names), 0, 0, 1, 0)
open(f"{work}/image.elf", "wb").write(header.ljust(0x1000, b"\0") + image + b"\x5a" * (256 << 10)
                                      + names + sections)
PY
objcopy -I binary -O srec --change-addresses 0x08000000 "$work/image.bin" "$work/image.srec"
echo "inputs: $(stat -c %s "$work/image.elf") bytes of ELF, $(stat -c %s "$work/image.srec") bytes" \
    "of S-records, for $(stat -c %s "$work/image.bin") bytes; objcopy: $objcopy"

# Both must do their work before their times mean anything.
for f in elf srec; do
    "$cli" image "$work/image.$f" --output "$work/cli-$f.bin" >/dev/null
    cmp "$work/cli-$f.bin" "$work/image.bin"
done
"$objcopy" -O binary "$work/image.elf" "$work/objcopy-elf.bin"
"$objcopy" -I srec -O binary "$work/image.srec" "$work/objcopy-srec.bin"
cmp "$work/objcopy-elf.bin" "$work/image.bin"
cmp "$work/objcopy-srec.bin" "$work/image.bin"

python3 - "$rounds" "$cli" "$objcopy" "$work" <<'PY'
import statistics, subprocess, sys, time
rounds, cli, objcopy, work = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]

def wall(command):
    start = time.perf_counter_ns()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return (time.perf_counter_ns() - start) / 1e6

pairs = [
    ("ELF", [cli, "image", f"{work}/image.elf", "--output", f"{work}/a.bin"],
     [objcopy, "-O", "binary", f"{work}/image.elf", f"{work}/b.bin"]),
    ("S-records", [cli, "image", f"{work}/image.srec", "--output", f"{work}/a.bin"],
     [objcopy, "-I", "srec", "-O", "binary", f"{work}/image.srec", f"{work}/b.bin"]),
]
for name, ours, theirs in pairs:
    for _ in range(3):
        wall(ours), wall(theirs)
    a, b = [], []
    for i in range(rounds):
        if i % 2 == 0:
            a.append(wall(ours)); b.append(wall(theirs))
        else:
            b.append(wall(theirs)); a.append(wall(ours))
    ratios = [x / y for x, y in zip(a, b)]
    faster = sum(1 for x, y in zip(a, b) if x <= y)
    print(f"== {name}, 1 MB, {rounds} paired rounds, wall time")
    print(f"  tarvex-cli image --output: median {statistics.median(a):.1f} ms "
          f"(min {min(a):.1f}, max {max(a):.1f})")
    print(f"  {' '.join(theirs[:-2]).replace(work + '/', '')}: median {statistics.median(b):.1f} ms "
          f"(min {min(b):.1f}, max {max(b):.1f})")
    print(f"  per-round ratio tarvex-cli / objcopy: median {statistics.median(ratios):.2f}; "
          f"tarvex-cli not slower in {faster} of {rounds} rounds")
PY
