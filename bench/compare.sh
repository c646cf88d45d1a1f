#!/usr/bin/env bash
# Whole-process figures of tarvex-cli, with public tools only:
#  1. `tarvex-cli image FILE` next to `objcopy -I ihex -O binary FILE out.bin`
#     on the 2.9 MB HEX file that objcopy writes for 1 MB of random bytes
#     (hyperfine, runs alternate between the commands' batches);
#  2. the same for 64 KB of random bytes: `tarvex-cli image` not slower
#     than objcopy;
#  3. peak RSS of `tarvex-cli --simulate download` of that 1 MB image
#     (GNU time's "Maximum resident set size");
#  4. peak RSS of `tarvex-cli image` on a 1 GB file without line feeds, made
#     in the temporary folder and removed afterwards (BIG=0 skips it).
#
#   bench/compare.sh [TARVEX_CLI]      (default build-bench/cli/tarvex-cli)
#
# RUNS sets hyperfine's runs per command (default 30).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${1:-$root/build-bench/cli/tarvex-cli}"
runs="${RUNS:-30}"

if [ ! -x "$cli" ]; then
    echo "no tarvex-cli at $cli (cmake --build build-bench --target tarvex-cli)" >&2
    exit 2
fi
for tool in hyperfine objcopy python3 /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing (apt-get install -y hyperfine binutils python3 time)" >&2
        exit 2
    fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 -c 'import random, sys; random.seed(1); sys.stdout.buffer.write(random.randbytes(1 << 20))' \
    >"$work/image.bin"
objcopy -I binary -O ihex "$work/image.bin" "$work/image.hex"
echo "input: $(stat -c %s "$work/image.hex") bytes of Intel HEX for $(stat -c %s "$work/image.bin") bytes"

# Both must do their work before their times mean anything.
"$cli" image "$work/image.hex" --output "$work/cli.bin" >/dev/null
objcopy -I ihex -O binary "$work/image.hex" "$work/objcopy.bin"
cmp "$work/cli.bin" "$work/image.bin"
cmp "$work/objcopy.bin" "$work/image.bin"

echo
echo "== load time (goal: tarvex-cli image at most half of objcopy)"
hyperfine -N --warmup 3 --runs "$runs" --export-markdown "$work/times.md" \
    -n "tarvex-cli image" "$cli image $work/image.hex" \
    -n "tarvex-cli image --output" "$cli image $work/image.hex --output $work/out-cli.bin" \
    -n "objcopy -I ihex -O binary" "objcopy -I ihex -O binary $work/image.hex $work/out.bin"
cat "$work/times.md"

python3 -c 'import random, sys; random.seed(2); sys.stdout.buffer.write(random.randbytes(1 << 16))' \
    >"$work/small.bin"
objcopy -I binary -O ihex "$work/small.bin" "$work/small.hex"
echo
echo "== 64 KB load time (goal: tarvex-cli image --output not slower than objcopy)"
hyperfine -N --warmup 5 --runs "$runs" --export-markdown "$work/small.md" \
    -n "tarvex-cli image --output (64 KB)" "$cli image $work/small.hex --output $work/small-cli.bin" \
    -n "objcopy -I ihex -O binary (64 KB)" "objcopy -I ihex -O binary $work/small.hex $work/small-out.bin"
cat "$work/small.md"
cmp "$work/small-cli.bin" "$work/small.bin"

echo
echo "== peak memory of a 1 MB download (goal: under 16 MB)"
/usr/bin/time -v "$cli" --simulate download "$work/image.hex" --series STM32F1XX \
    >"$work/download.out" 2>"$work/time.txt" || {
    cat "$work/download.out" "$work/time.txt" >&2
    exit 1
}
grep -E 'Maximum resident set size|Elapsed \(wall clock\)|Exit status' "$work/time.txt"

if [ "${BIG:-1}" != 0 ]; then
    echo
    echo "== peak memory of tarvex-cli image on 1 GB without line feeds (goal: under 16 MB)"
    big="$work/no-line-feeds.hex"
    { printf ':'; head -c $((1 << 30)) /dev/zero | tr '\0' 'F'; } >"$big"
    /usr/bin/time -v "$cli" image "$big" >"$work/big.out" 2>"$work/big-time.txt" || true
    rm -f "$big"
    head -2 "$work/big-time.txt"
    grep -E 'Maximum resident set size|Elapsed \(wall clock\)|User time|System time|Exit status' \
        "$work/big-time.txt"
fi
