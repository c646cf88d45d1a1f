#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the desktop tool need,
# only those that are missing. Run as yourself: it calls sudo for apt-get only,
# so that the build tree stays yours.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config ccache file
    qt6-base-dev qt6-tools-dev qt6-l10n-tools libcli11-dev nlohmann-json3-dev libhidapi-dev libudev-dev libsqlite3-dev libpq-dev libssl-dev googletest
    postgresql-15 openssl
    fonts-noto-cjk qt6-translations-l10n
)
if [ "${TARVEX_WITH_XVFB:-0}" = 1 ]; then
    PACKAGES+=(xvfb xauth)
fi
if [ "${TARVEX_WITH_WINDOWS:-0}" = 1 ]; then
    # The cross compiler, wine to run the Windows tests, an X server for the
    # window's tests under wine, a CJK font for wine's Chinese text, NSIS for
    # the installer, the zh_CN locale's source for a wine in code page 936.
    PACKAGES+=(g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth fonts-wqy-microhei nsis locales)
fi
if [ "${TARVEX_WITH_BENCH:-0}" = 1 ]; then
    PACKAGES+=(libbenchmark-dev hyperfine binutils python3 time)
fi
if [ "${TARVEX_WITH_FUZZ:-0}" = 1 ]; then
    PACKAGES+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" != 0 ]; then
    if ! command -v sudo >/dev/null || ! sudo -v; then
        self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
        echo "Missing Debian packages: ${missing[*]}" >&2
        echo "Install them as root, then run this again:" >&2
        echo "    su -c \"$self\"" >&2
        exit 1
    fi
    SUDO=sudo
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
