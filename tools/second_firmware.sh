#!/usr/bin/env bash
# Builds the firmware tests against a generated image of another size and
# version than the stand-in, and runs them: no test may depend on the
# carried image's own numbers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Builds from other clones of the repository share the compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
build="${TARVEX_FW2_BUILD_DIR:-$root/build-fw2}"
mkdir -p "$build"
python3 "$root/firmware/standin/make_standin.py" "$build/firmware-other.bin" \
    --size 30000 --version 0x0203
cmake -S "$root" -B "$build" -G Ninja -DTARVEX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARVEX_FIRMWARE_IMAGE="$build/firmware-other.bin" >/dev/null
targets=(test_jobs test_cli test_soak tarvex-cli)
if grep -q '^TARVEX_BUILD_GUI:BOOL=ON' "$build/CMakeCache.txt"; then
    targets+=(test_app)
fi
cmake --build "$build" -j "${TARVEX_JOBS:-$(nproc)}" -t "${targets[@]}"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -R '^(test_jobs|test_cli|test_soak|test_app)$'
