#!/usr/bin/env bash
# A packager's build: Release (-O3), the default options (warnings stay
# warnings, as in a user's own build), in a build directory of its own; then
# the core's tests in it. Any warning fails the stage all the same, so that
# one that only the optimiser sees is found here rather than by a user.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
"$root/tools/deps.sh"
build="${TARVEX_RELEASE_BUILD_DIR:-$root/build-release}"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
log="$build/build.log"
cmake --build "$build" -j "${TARVEX_JOBS:-$(nproc)}" 2>&1 | tee "$log"
if grep -q "warning:" "$log"; then
    echo "release build: warnings (see $log)" >&2
    exit 1
fi
cd "$build"
ctest --output-on-failure -j "${TARVEX_JOBS:-$(nproc)}" \
    -R '^(test_image|test_record|test_link|test_sim|test_jobs|test_cli_runs)$'
