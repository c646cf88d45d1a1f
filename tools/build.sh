#!/usr/bin/env bash
# Configures and builds into build/ (or $TARVEX_BUILD_DIR) with Ninja.
#   tools/build.sh             the Linux build
#   tools/build.sh --windows   tarvex-cli.exe and the core for 64-bit Windows,
#                              cross-built with mingw-w64 into build-windows/
#                              (or $TARVEX_WINDOWS_BUILD_DIR); its tests run
#                              under wine: tools/test-windows.sh
# Warnings are errors here (TARVEX_WERROR=ON); a plain cmake build keeps them warnings.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Builds from other clones of the repository share the compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"

if [ "${1:-}" = --windows ]; then
    TARVEX_WITH_WINDOWS=1 "$root/tools/deps.sh"
    build="${TARVEX_WINDOWS_BUILD_DIR:-$root/build-windows}"
    # CLI11 and nlohmann/json are header-only; the cross build takes Debian's
    # copies, and nothing else from the Linux include directory.
    mkdir -p "$build/third_party/include"
    rm -rf "$build/third_party/include/CLI" "$build/third_party/include/nlohmann"
    cp -r /usr/include/CLI "$build/third_party/include/CLI"
    cp -r /usr/include/nlohmann "$build/third_party/include/nlohmann"
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$root" -B "$build" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
            -DCMAKE_BUILD_TYPE="${TARVEX_BUILD_TYPE:-RelWithDebInfo}" \
            -DTARVEX_BUILD_GUI=OFF -DTARVEX_WERROR=ON \
            -DCLI11_INCLUDE_DIR="$build/third_party/include" \
            -DNLOHMANN_JSON_INCLUDE_DIR="$build/third_party/include" \
            ${TARVEX_CMAKE_ARGS:-}
    fi
    cmake --build "$build" -j "${TARVEX_JOBS:-$(nproc)}"
    exit 0
fi

build="${TARVEX_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TARVEX_BUILD_TYPE:-RelWithDebInfo}" \
        -DTARVEX_WERROR=ON ${TARVEX_CMAKE_ARGS:-}
fi
cmake --build "$build" -j "${TARVEX_JOBS:-$(nproc)}"
