#!/usr/bin/env bash
# Configures and builds into build/ (or $TARVEX_BUILD_DIR) with Ninja.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVEX_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TARVEX_BUILD_TYPE:-RelWithDebInfo}" ${TARVEX_CMAKE_ARGS:-}
fi
cmake --build "$build" -j "${TARVEX_JOBS:-$(nproc)}"
