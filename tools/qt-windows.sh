#!/usr/bin/env bash
# Builds the Qt for Windows that tools/build.sh --windows needs for the window
# (tarvex.exe): Qt 6.4.2's qtbase from Debian's own source package, with
# Debian's patches, cross-built with Debian's mingw-w64 (posix threads) for
# 64-bit Windows as shared DLLs, release, only what a Widgets program needs
# (Core, Gui, Widgets, Test, the windows platform plugin, the windowsvista
# style). moc, rcc and uic are the host's (qt6-base-dev-tools, the same 6.4.2).
#
# It takes about 30 to 50 minutes on 2 cores; run it once per machine. CI does
# not: it unpacks ../shared/qt6-mingw-kit.tar.xz, made by this same recipe.
#
#   tools/qt-windows.sh              fetch, unpack, patch, configure, build, install
#   tools/qt-windows.sh --dry-run    check the host, find the source package and
#                                    print the configure line; builds nothing
#
# Installs into $TARVEX_QT_WINDOWS, else ~/.cache/tarvex/qt-6.4.2-mingw, where
# tools/build.sh looks. Works in $TARVEX_QT_WINDOWS_WORK (default: that folder
# with -work appended), which can be removed afterwards. TARVEX_JOBS: parallel
# compile jobs (default: the number of cores).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

KIT="${TARVEX_QT_WINDOWS:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvex/qt-6.4.2-mingw}"
WORK="${TARVEX_QT_WINDOWS_WORK:-$KIT-work}"
JOBS="${TARVEX_JOBS:-$(nproc)}"
QT_VERSION=6.4.2
DRY_RUN=0
case "${1:-}" in
    --dry-run) DRY_RUN=1 ;;
    "") ;;
    *)
        echo "usage: $0 [--dry-run]" >&2
        exit 2
        ;;
esac

log() { echo "[$(date +%T)] $*"; }

# Never over what someone keeps there.
if [ -e "$KIT" ] && [ ! -f "$KIT/lib/cmake/Qt6/qt.toolchain.cmake" ] &&
    [ -n "$(ls -A "$KIT")" ]; then
    echo "$KIT holds something other than a Qt kit; choose another TARVEX_QT_WINDOWS" >&2
    exit 1
fi

# The host's Qt must be the version being built: its tools are used.
TARVEX_WITH_WINDOWS=1 "$root/tools/deps.sh"
host_version="$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)"
case "$host_version" in
    "$QT_VERSION"+*) ;;
    *)
        echo "The host's Qt (qt6-base-dev ${host_version:-missing}) is not $QT_VERSION;" \
            "its moc, rcc and uic would not fit" >&2
        exit 1
        ;;
esac
for tool in cmake ninja patch perl xz tar apt-get; do
    command -v "$tool" >/dev/null || {
        echo "$tool is missing" >&2
        exit 1
    }
done

# The source package through an apt configuration of its own: the machine's
# own mirrors as source entries, its own lists, nothing of the system's apt
# set-up changed.
DL="$WORK/download"
mkdir -p "$DL/parts" "$DL/lists/partial" "$DL/cache/archives/partial"
rm -f "$DL/parts/"*
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" >"$DL/parts/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^deb\([[:space:]]\)/deb-src\1/p' "$f" >"$DL/parts/$(basename "$f" .list).list"
done
if ! grep -qs -e '^Types: deb-src' -e '^deb-src' "$DL/parts/"*; then
    echo "No Debian package sources are configured on this machine (/etc/apt)" >&2
    exit 1
fi
cat >"$DL/apt.conf" <<EOF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$DL/parts";
Dir::State::Lists "$DL/lists";
Dir::Cache "$DL/cache";
EOF
log "source package lists"
apt-get -c "$DL/apt.conf" -qq update
# The host's own revision where it is still published, else the newest.
source_spec="qt6-base=$host_version"
if ! (cd "$DL" && apt-get -c "$DL/apt.conf" -qq source --print-uris "$source_spec") >/dev/null 2>&1; then
    source_spec=qt6-base
fi
uris="$(cd "$DL" && apt-get -c "$DL/apt.conf" -qq source --print-uris "$source_spec")"
echo "$uris" | awk '{print "  " $2}'
orig="$(echo "$uris" | awk '{print $2}' | grep "^qt6-base_${QT_VERSION}+dfsg.orig.tar" || true)"
debian="$(echo "$uris" | awk '{print $2}' | grep "^qt6-base_${QT_VERSION}+dfsg-.*debian.tar" || true)"
if [ -z "$orig" ] || [ -z "$debian" ]; then
    echo "The package sources hold no qt6-base $QT_VERSION" >&2
    exit 1
fi

SRC="$WORK/qtbase-everywhere-src-$QT_VERSION"
BUILD="$WORK/build"
TOOLCHAIN="$WORK/mingw-w64-x86_64-qt.cmake"
# Bundled 3rdparty code for zlib, pcre2, harfbuzz, libpng (Debian has no
# mingw builds of them); nothing from the Linux host (pkg-config off).
# tabletevent off: Debian's +dfsg tarball drops src/3rdparty/wintab
# (wintab.h), which the windows platform plugin's tablet code includes.
CONFIGURE=(
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN"
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DCMAKE_INSTALL_PREFIX="$KIT"
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_pkg_config=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_network=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_opengl=OFF
    -DINPUT_opengl=no
    -DFEATURE_vulkan=OFF
    -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF
    -DFEATURE_direct2d=OFF
    -DFEATURE_freetype=OFF
    -DFEATURE_fontconfig=OFF
    -DFEATURE_icu=OFF
    -DFEATURE_zstd=OFF
    -DFEATURE_jpeg=OFF
    -DFEATURE_tabletevent=OFF
    -DFEATURE_androiddeployqt=OFF
    -DFEATURE_system_zlib=OFF
    -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_png=OFF
    -DFEATURE_system_doubleconversion=OFF
)

if [ "$DRY_RUN" = 1 ]; then
    echo "Would fetch $source_spec ($orig, $debian) into $DL, build in $BUILD with $JOBS jobs"
    echo "and install into $KIT, configured with:"
    echo "  cmake -S $SRC -B $BUILD -G Ninja ${CONFIGURE[*]}"
    exit 0
fi

log "fetch $source_spec"
(cd "$DL" && apt-get -c "$DL/apt.conf" -qq source --download-only "$source_spec")

rm -rf "$SRC" "$WORK/debian" "$BUILD"
log "unpack"
tar -xf "$DL/$orig" -C "$WORK"
tar -xf "$DL/$debian" -C "$WORK"
# Debian's patches (CVE fixes and its build tweaks), in Debian's order.
log "patch"
grep -v -e '^#' -e '^[[:space:]]*$' "$WORK/debian/patches/series" | while read -r p _; do
    patch -d "$SRC" -p1 --quiet --forward <"$WORK/debian/patches/$p"
done

# Qt 6.4.2 compiles the DirectWrite font database into QtGui only when
# Direct2D is on too, but the windows platform plugin refers to it whenever
# DirectWrite 3 is there: with direct2d off, qwindows.dll fails to link
# ("undefined reference to `__imp__ZN31QWindowsDirectWriteFontDatabaseC1Ev'").
# Guard that use the way QtGui guards its own. It only drops the opt-in
# "-platform windows:fontengine=directwrite"; the default GDI font database
# stays.
integration="$SRC/src/plugins/platforms/windows/qwindowsintegration.cpp"
sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' "$integration"
if [ "$(grep -c '^#if QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)$' "$integration")" != 2 ]; then
    echo "The DirectWrite guard did not apply to $integration" >&2
    exit 1
fi

# A toolchain file of its own: the project's one links programs with
# -static, which Qt's DLLs must not get.
cat >"$TOOLCHAIN" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

log "configure"
cmake -S "$SRC" -B "$BUILD" -G Ninja "${CONFIGURE[@]}"
log "build (-j$JOBS)"
nice cmake --build "$BUILD" --parallel "$JOBS"
log "install into $KIT"
rm -rf "$KIT"
cmake --install "$BUILD"
log "done: tools/build.sh --windows now builds the window; $WORK can be removed"
