#!/usr/bin/env bash
# Configures and builds into build/ (or $TARVEX_BUILD_DIR) with Ninja.
#   tools/build.sh             the Linux build
#   tools/build.sh --windows   tarvex-cli.exe, the core and, with a Qt for
#                              Windows kit, the window (tarvex.exe) for 64-bit
#                              Windows, cross-built with mingw-w64 into
#                              build-windows/ (or $TARVEX_WINDOWS_BUILD_DIR);
#                              its tests run under wine: tools/test-windows.sh
# Warnings are errors here (TARVEX_WERROR=ON); a plain cmake build keeps them warnings.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Builds from other clones of the repository share the compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"

# The Qt for Windows kit: $TARVEX_QT_WINDOWS, else the per-machine cache
# (where tools/qt-windows.sh installs it), else the shared kit beside the
# repository unpacked into that place. Prints its folder; nothing without one.
find_qt_windows() {
    local cache="${TARVEX_QT_WINDOWS:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvex/qt-6.4.2-mingw}"
    local marker=lib/cmake/Qt6/qt.toolchain.cmake
    if [ -f "$cache/$marker" ]; then
        echo "$cache"
        return
    fi
    local shared="$root/../shared/qt6-mingw-kit.tar.xz"
    [ -f "$shared" ] || return 0
    # Never over what someone keeps there.
    if [ -e "$cache" ] && ! rmdir "$cache" 2>/dev/null; then
        echo "$cache is there but holds no Qt kit; building without the window" >&2
        return 0
    fi
    echo "Unpacking $shared into $cache" >&2
    local tmp
    mkdir -p "$(dirname "$cache")"
    tmp="$(mktemp -d "$(dirname "$cache")/.unpack.XXXXXX")"
    # Unpacked aside and moved in one step, so that a cut-off unpack is never
    # taken for a kit.
    if tar -xJf "$shared" -C "$tmp" && [ -f "$tmp/kit/$marker" ]; then
        mv "$tmp/kit" "$cache"
        rm -rf "$tmp"
        echo "$cache"
    else
        rm -rf "$tmp"
        echo "The kit $shared did not unpack; building without the window" >&2
    fi
}

# The database kit for Windows (static SQLite, libpq, OpenSSL):
# $TARVEX_DBKIT_WINDOWS, else the per-machine cache, else the shared kit
# beside the repository unpacked into that place, else (TARVEX_BUILD_DBKIT=1)
# one built by tools/db-mingw-kit.sh and unpacked there. Prints its folder; nothing
# without one.
find_dbkit_windows() {
    local cache="${TARVEX_DBKIT_WINDOWS:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvex/dbkit}"
    local marker=lib/cmake/dbkit/dbkit-config.cmake
    if [ -f "$cache/$marker" ]; then
        echo "$cache"
        return
    fi
    local shared="$root/../shared/db-mingw-kit.tar.xz"
    if [ -e "$cache" ] && ! rmdir "$cache" 2>/dev/null; then
        echo "$cache is there but holds no database kit" >&2
        return 0
    fi
    if [ ! -f "$shared" ]; then
        [ "${TARVEX_BUILD_DBKIT:-0}" = 1 ] || return 0
        # The project's own recipe, from Debian's source packages (as root).
        shared="$(dirname "$cache")/db-mingw-kit.tar.xz"
        echo "Building the database kit with tools/db-mingw-kit.sh into $shared" >&2
        mkdir -p "$(dirname "$cache")"
        WORK="$(dirname "$cache")/dbkit-build" OUT="$shared" PROVE=0 \
            bash "$root/tools/db-mingw-kit.sh" >&2 || return 0
    fi
    echo "Unpacking $shared into $cache" >&2
    local tmp
    mkdir -p "$(dirname "$cache")"
    tmp="$(mktemp -d "$(dirname "$cache")/.unpack.XXXXXX")"
    # Aside first, then moved in one step, as the Qt kit.
    if tar -xJf "$shared" -C "$tmp" && [ -f "$tmp/dbkit/$marker" ]; then
        mv "$tmp/dbkit" "$cache"
        rm -rf "$tmp"
        echo "$cache"
    else
        rm -rf "$tmp"
        echo "The kit $shared did not unpack" >&2
    fi
}

if [ "${1:-}" = --windows ]; then
    TARVEX_WITH_WINDOWS=1 "$root/tools/deps.sh"
    build="${TARVEX_WINDOWS_BUILD_DIR:-$root/build-windows}"
    # CLI11 and nlohmann/json are header-only; the cross build takes Debian's
    # copies, and nothing else from the Linux include directory.
    mkdir -p "$build/third_party/include"
    rm -rf "$build/third_party/include/CLI" "$build/third_party/include/nlohmann"
    cp -r /usr/include/CLI "$build/third_party/include/CLI"
    cp -r /usr/include/nlohmann "$build/third_party/include/nlohmann"
    qt="$(find_qt_windows)"
    dbkit="$(find_dbkit_windows)"
    if [ -z "$dbkit" ]; then
        echo "No database kit for Windows: put db-mingw-kit.tar.xz in $root/../shared/," >&2
        echo "or TARVEX_DBKIT_WINDOWS=<folder of an unpacked kit>, or build it from" >&2
        echo "Debian's sources with TARVEX_BUILD_DBKIT=1 (tools/db-mingw-kit.sh, as root," >&2
        echo "about 3 to 6 minutes)" >&2
        exit 1
    fi
    if [ -f "$build/build.ninja" ]; then
        configured_qt="$(sed -n 's/^TARVEX_QT_WINDOWS_KIT:[A-Z]*=//p' "$build/CMakeCache.txt")"
        configured_dbkit="$(sed -n 's/^dbkit_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")"
        if [ "$configured_qt" != "$qt" ] || [ "$configured_dbkit" != "$dbkit/lib/cmake/dbkit" ]; then
            echo "A kit changed (Qt was '${configured_qt}', now '${qt}'; database kit was" \
                "'${configured_dbkit}', now '$dbkit/lib/cmake/dbkit'): configuring $build anew"
            rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
        fi
    fi
    if [ ! -f "$build/build.ninja" ] || [ ! -f "$build/CMakeCache.txt" ]; then
        if [ -n "$qt" ]; then
            # Qt's toolchain file finds the kit and chain-loads ours; moc, rcc,
            # uic and the translation tools come from the host's Qt.
            toolchain=(-DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake"
                -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
                -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
                -DTARVEX_BUILD_GUI=ON)
        else
            toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
                -DTARVEX_BUILD_GUI=OFF)
        fi
        cmake -S "$root" -B "$build" -G Ninja "${toolchain[@]}" \
            -DTARVEX_QT_WINDOWS_KIT="$qt" -Ddbkit_DIR="$dbkit/lib/cmake/dbkit" \
            -DCMAKE_BUILD_TYPE="${TARVEX_BUILD_TYPE:-RelWithDebInfo}" -DTARVEX_WERROR=ON \
            -DCLI11_INCLUDE_DIR="$build/third_party/include" \
            -DNLOHMANN_JSON_INCLUDE_DIR="$build/third_party/include" \
            ${TARVEX_CMAKE_ARGS:-}
    fi
    cmake --build "$build" -j "${TARVEX_JOBS:-$(nproc)}"
    if [ -z "$qt" ]; then
        echo "Built tarvex-cli.exe only: no Qt for Windows was found, so no window (tarvex.exe)."
        echo "To get it, put the kit in place once: tools/qt-windows.sh (about 50 minutes),"
        echo "or TARVEX_QT_WINDOWS=<folder of a kit>, or ../shared/qt6-mingw-kit.tar.xz beside"
        echo "the repository; then run tools/build.sh --windows again."
    fi
    exit 0
fi

build="${TARVEX_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TARVEX_BUILD_TYPE:-RelWithDebInfo}" \
        -DTARVEX_WERROR=ON ${TARVEX_CMAKE_ARGS:-}
fi
cmake --build "$build" -j "${TARVEX_JOBS:-$(nproc)}"
