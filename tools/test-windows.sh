#!/usr/bin/env bash
# Builds the Windows programs (tools/build.sh --windows) and runs their tests
# under wine, in a wine installation of their own inside the build directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/build.sh" --windows
build="${TARVEX_WINDOWS_BUILD_DIR:-$root/build-windows}"

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
export LC_ALL=C.UTF-8
# Console programs need no display; the first start sets up the prefix, once,
# before the tests start wine side by side.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 || true
fi
wineserver -w 2>/dev/null || true
# One wine server for the whole run: left to itself it exits a few seconds
# after its last client, and a test starting at that moment loses its
# connection ("wine client error: recvmsg: Connection reset by peer"). Wine's
# own background programs start here, away from the tests' output, which they
# would otherwise hold open for as long as the server runs.
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
cd "$build"
ctest --output-on-failure -j "${TARVEX_JOBS:-$(nproc)}" "$@"
