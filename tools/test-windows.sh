#!/usr/bin/env bash
# Builds the Windows programs (tools/build.sh --windows) and runs their tests
# under wine, in a wine installation of their own inside the build directory.
# With the window built (a Qt for Windows kit was found), its tests draw with
# Qt's windows platform on an X server of their own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/build.sh" --windows
build="${TARVEX_WINDOWS_BUILD_DIR:-$root/build-windows}"
# shellcheck source=tools/wine-session.sh
. "$root/tools/wine-session.sh"

wine_prefix "$build/wineprefix"
# The tests of Chinese names run in a Chinese Windows's code page (936): wine
# takes it from the locale, compiled once into the build directory.
wine_chinese_locale "$build/locale"
export DISPLAY=
if [ -f "$build/app/tarvex.exe" ]; then
    wine_add_cjk_font
    start_xvfb
fi
# One wine server for the whole run, its background programs started before
# the tests start wine side by side.
start_wineserver
cd "$build"
ctest --output-on-failure -j "${TARVEX_JOBS:-$(nproc)}" "$@"
