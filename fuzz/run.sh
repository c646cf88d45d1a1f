#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# SECONDS (default 20), one after the other. Fails on the first target that
# crashes, leaks, times out or breaks a check; the input that did it is left
# in build-fuzz/artifacts/.
#
#   fuzz/run.sh [SECONDS] [TARGET...]
#
# New inputs go to build-fuzz/corpus/<target>/; the seeds in fuzz/corpus/ are
# only read. TARVEX_FUZZ_BUILD overrides the build directory, TARVEX_FUZZ_ARGS
# adds libFuzzer options.
set -euo pipefail

seconds="${1:-20}"
shift || true
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVEX_FUZZ_BUILD:-$root/build-fuzz}"
all_targets=(fuzz_hex_reader fuzz_hex_file fuzz_image_load fuzz_srec_reader fuzz_elf_reader
    fuzz_connect_read fuzz_download fuzz_job_view fuzz_job_file)
targets=("${@:-${all_targets[@]}}")

if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DTARVEX_WERROR=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_FUZZ=ON \
        -DTARVEX_BUILD_GUI=OFF -DTARVEX_BUILD_TESTS=OFF
fi
cmake --build "$build" --target "${targets[@]}"

# A download run needs a frame per chunk, so its inputs are longer.
max_len_for() {
    case "$1" in
        fuzz_download) echo 16384 ;;
        fuzz_hex_reader | fuzz_hex_file | fuzz_image_load | fuzz_srec_reader | fuzz_elf_reader) echo 8192 ;;
        *) echo 4096 ;;
    esac
}

mkdir -p "$build/artifacts"
for t in "${targets[@]}"; do
    corpus="$build/corpus/$t"
    mkdir -p "$corpus"
    echo "== $t: ${seconds}s"
    # shellcheck disable=SC2086
    if ! "$build/fuzz/$t" "$corpus" "$root/fuzz/corpus/$t" \
        -max_total_time="$seconds" -max_len="$(max_len_for "$t")" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$t-" ${TARVEX_FUZZ_ARGS:-} 2>"$build/$t.log"; then
        tail -n 60 "$build/$t.log"
        echo "FAILED: $t (log: $build/$t.log)" >&2
        exit 1
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/$t.log" || true
done
echo "all fuzz targets ran clean"
