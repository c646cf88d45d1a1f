#!/usr/bin/env bash
# Builds the database client kit for 64-bit Windows (x86_64-w64-mingw32,
# Debian's posix-thread mingw-w64, release -O2, static libraries only) from
# Debian 12's own source packages, and packs it as db-mingw-kit.tar.xz:
#
#   OpenSSL 3.0  (source package openssl)        libssl.a libcrypto.a
#   libpq 15     (source package postgresql-15)  libpq.a, self-contained: the
#                                                libpgcommon/libpgport pieces it
#                                                needs are merged in
#   SQLite 3.40  (source package sqlite3)        libsqlite3.a, sqlite3.h and the
#                                                sqlite3.c amalgamation
#
# Each with Debian's patches applied (all of debian/patches/series; a patch
# that does not apply is skipped and named in the log and in BUILDINFO.txt).
#
# The project's own recipe of the kit that tools/build.sh --windows links
# (the same as the one beside ../shared/db-mingw-kit.tar.xz). Where that file
# is absent, `TARVEX_BUILD_DBKIT=1 tools/build.sh --windows` runs this recipe
# (PROVE=0) and unpacks what it packs.
#
# Usage:   bash tools/db-mingw-kit.sh
# Knobs:   WORK=/tmp/dbkit-build       everything happens here (wiped first)
#          OUT=$WORK/db-mingw-kit.tar.xz
#          JOBS=$(nproc)
#          SRC_DIR=<folder>            use the source packages (.dsc + tarballs)
#                                      found there instead of fetching them
#          OPENSSL_DEB= POSTGRESQL_DEB= SQLITE_DEB=   pin a Debian version
#          PROVE=1                     after packing, build the test program
#                                      against the unpacked kit and run it under
#                                      wine (SQLite, std::mutex; PostgreSQL too
#                                      when PG_TEST_SERVER is there); PROVE=0 skips
#          PG_TEST_SERVER=<path to the test server's script>  (default:
#                                      pg-server.sh beside this file), PGT_PORT=55441
#
# Host packages (installed by this script when missing and run as root):
#   gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
#   binutils-mingw-w64-x86-64 gcc make perl patch tar xz-utils bzip2 tcl
#   (PROVE=1 also: wine wine64 cmake locales, and for the PostgreSQL part
#    postgresql-15 postgresql-client-15 openssl)
#
# Sources, without a deb-src line in the system's sources and without
# touching /etc/apt: an apt config of its own ($WORK/dl/apt.conf)
#     Dir::Etc::SourceList "/dev/null";
#     Dir::Etc::SourceParts "$WORK/dl/parts";
#     Dir::State::Lists "$WORK/dl/lists";
#     Dir::Cache "$WORK/dl/cache";
# where parts/src.sources is /etc/apt/sources.list.d/debian.sources with
# "Types: deb" turned into "Types: deb-src" (same URIs, the suites bookworm,
# bookworm-updates and bookworm-security of Debian's archive), then
#     apt-get -c $WORK/dl/apt.conf update
#     apt-get -c $WORK/dl/apt.conf source --download-only PKG=VERSION
# apt checks the files against the signed index. The newest version listed is
# tried first; when its files cannot be had (the security suite's index here
# names versions whose files are not served), the next older one is used.
set -euo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
WORK="${WORK:-/tmp/dbkit-build}"
KIT="$WORK/dbkit"
OUT="${OUT:-$WORK/db-mingw-kit.tar.xz}"
JOBS="${JOBS:-$(nproc)}"
PROVE="${PROVE:-1}"
if [ -z "${PG_TEST_SERVER:-}" ]; then
    PG_TEST_SERVER="$HERE/pg-server.sh"
fi
PGT_PORT="${PGT_PORT:-55441}"
HOST=x86_64-w64-mingw32
CC="$HOST-gcc-posix"
CXX="$HOST-g++-posix"
AR="$HOST-ar"
DL="$WORK/dl"
SRC="$WORK/src"
LOGS="$WORK/logs"
T0=$(date +%s)

# Link order for a program that uses the kit (static, no DLLs beside the exe).
KIT_LIBS="-lpq -lssl -lcrypto -lsqlite3"
WIN_LIBS="-lws2_32 -lsecur32 -lcrypt32 -ladvapi32 -luser32 -lshell32"
# SQLite compile options (the same apply when sqlite3.c is compiled in).
SQLITE_DEFS="-DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE
 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_DBSTAT_VTAB
 -DSQLITE_ENABLE_MATH_FUNCTIONS"
SQLITE_DEFS="$(echo $SQLITE_DEFS)"
# Paths compiled into the libraries, as Windows sees them: under Program
# Files, which only administrators can write (the default would be the build
# prefix, i.e. a folder any user may create on C:).
OSSL_DIRS=("OPENSSLDIR=C:/Program Files/Common Files/SSL"
           "ENGINESDIR=C:/Program Files/OpenSSL/lib/engines-3"
           "MODULESDIR=C:/Program Files/OpenSSL/lib/ossl-modules")
PG_SYSCONFDIR="C:/Program Files/PostgreSQL/etc"

log() { echo "[$(date +%T) +$(( $(date +%s) - T0 ))s] $*"; }
die() { echo "ERROR: $*" >&2; exit 1; }
# run NAME CMD...: output to $LOGS/NAME.log, its tail on failure.
run() {
    local name=$1; shift
    if ! "$@" >>"$LOGS/$name.log" 2>&1; then
        tail -n 40 "$LOGS/$name.log" >&2
        die "$name failed (full log: $LOGS/$name.log)"
    fi
}

need_pkgs() {
    local missing=() p
    for p in "$@"; do
        [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || missing+=("$p")
    done
    [ ${#missing[@]} = 0 ] && return 0
    [ "$(id -u)" = 0 ] || die "missing host packages: ${missing[*]}"
    log "apt-get install ${missing[*]}"
    run host-packages apt-get update
    run host-packages env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# Versions on stdin, newest first (Debian ordering).
sort_versions_desc() {
    local vs=() v i j t
    while read -r v; do [ -n "$v" ] && vs+=("$v"); done
    for ((i = 0; i < ${#vs[@]}; i++)); do
        for ((j = i + 1; j < ${#vs[@]}; j++)); do
            if dpkg --compare-versions "${vs[j]}" gt "${vs[i]}"; then
                t=${vs[i]}; vs[i]=${vs[j]}; vs[j]=$t
            fi
        done
    done
    [ ${#vs[@]} = 0 ] || printf '%s\n' "${vs[@]}" | awk '!seen[$0]++'
}

# fetch PKG [VERSION] -> prints the .dsc path
fetch() {
    local pkg=$1 want=${2:-} cands v dsc
    if [ -n "${SRC_DIR:-}" ]; then
        v=$(ls "$SRC_DIR"/"${pkg}"_*.dsc 2>/dev/null | sed "s,.*/${pkg}_,,; s,\.dsc$,," | sort_versions_desc | sed -n 1p)
        [ -n "$v" ] || die "no ${pkg}_*.dsc in $SRC_DIR"
        echo "$SRC_DIR/${pkg}_$v.dsc"
        return
    fi
    if [ -n "$want" ]; then
        cands=$want
    else
        cands=$(apt-cache -c "$DL/apt.conf" showsrc "$pkg" |
            awk -v p="$pkg" '/^Package:/{n=$2} /^Version:/{if (n == p) print $2}' | sort_versions_desc)
    fi
    [ -n "$cands" ] || die "Debian's archive lists no source package $pkg"
    for v in $cands; do
        if (cd "$DL" && apt-get -c "$DL/apt.conf" source --download-only "$pkg=$v") >>"$LOGS/fetch.log" 2>&1; then
            dsc="$DL/${pkg}_${v#*:}.dsc"
            [ -f "$dsc" ] || die "no $dsc after download"
            echo "$dsc"
            return
        fi
        log "  $pkg $v: its files cannot be had here, trying the next older version" >&2
    done
    die "no version of $pkg could be downloaded"
}

dsc_file() { # dsc pattern -> the path of the listed file matching it
    local f
    f=$(awk '/^Files:/{f=1; next} /^[^ ]/{f=0} f{print $3}' "$1" | grep -E "$2" | sed -n 1p)
    [ -n "$f" ] || die "$1 lists no file matching $2"
    echo "$(dirname "$1")/$f"
}

# unpack DSC NAME: sets UNPACKED to the source tree; applies debian/patches/series
unpack() {
    local dsc=$1 name=$2 orig deb dir top p opt lvl
    orig=$(dsc_file "$dsc" '\.orig\.tar\.')
    deb=$(dsc_file "$dsc" '\.debian\.tar\.')
    dir="$SRC/$name"
    mkdir -p "$dir"
    tar -xf "$orig" -C "$dir"
    top=$(ls "$dir")
    [ "$(echo "$top" | wc -l)" = 1 ] || die "$orig does not unpack to one folder"
    tar -xf "$deb" -C "$dir/$top"
    dir="$dir/$top"
    PATCHES_APPLIED=0
    PATCHES_SKIPPED=""
    if [ -f "$dir/debian/patches/series" ]; then
        while read -r p opt; do
            lvl=-p1
            case "${opt:-}" in -p*) lvl=$opt ;; esac
            if patch -d "$dir" $lvl --dry-run --forward --quiet < "$dir/debian/patches/$p" >/dev/null 2>&1; then
                patch -d "$dir" $lvl --forward --quiet --no-backup-if-mismatch < "$dir/debian/patches/$p" >>"$LOGS/patch.log" 2>&1
                PATCHES_APPLIED=$((PATCHES_APPLIED + 1))
            else
                PATCHES_SKIPPED="$PATCHES_SKIPPED $p"
                echo "$name: patch $p does not apply, skipped" >>"$LOGS/patch.log"
            fi
        done < <(grep -v -e '^#' -e '^[[:space:]]*$' "$dir/debian/patches/series")
    fi
    UNPACKED="$dir"
}

# ---------------------------------------------------------------- start
case "$WORK" in /*/*) ;; *) die "WORK=$WORK: give a folder of its own, e.g. /tmp/dbkit-build" ;; esac
rm -rf "$WORK"
mkdir -p "$WORK" "$DL/parts" "$DL/lists/partial" "$DL/cache/archives/partial" "$SRC" "$LOGS"
log "kit build in $WORK, JOBS=$JOBS"
need_pkgs gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    gcc make perl patch tar xz-utils bzip2 tcl

# ---------------------------------------------------------------- sources
if [ -z "${SRC_DIR:-}" ]; then
    log "fetch source packages from Debian's archive"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        grep -v '^#' /etc/apt/sources.list.d/debian.sources |
            sed 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' > "$DL/parts/src.sources"
    else
        grep -E '^deb[[:space:]]' /etc/apt/sources.list | sed 's/^deb[[:space:]]/deb-src /' > "$DL/parts/src.list"
    fi
    cat > "$DL/apt.conf" <<EOF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$DL/parts";
Dir::State::Lists "$DL/lists";
Dir::Cache "$DL/cache";
EOF
    run fetch apt-get -c "$DL/apt.conf" update
fi
DSC_OSSL=$(fetch openssl "${OPENSSL_DEB:-}")
DSC_PG=$(fetch postgresql-15 "${POSTGRESQL_DEB:-}")
DSC_SQ=$(fetch sqlite3 "${SQLITE_DEB:-}")
V_OSSL=$(awk '/^Version:/{print $2; exit}' "$DSC_OSSL")
V_PG=$(awk '/^Version:/{print $2; exit}' "$DSC_PG")
V_SQ=$(awk '/^Version:/{print $2; exit}' "$DSC_SQ")
log "openssl $V_OSSL, postgresql-15 $V_PG, sqlite3 $V_SQ"

log "unpack + Debian patches"
unpack "$DSC_OSSL" openssl; S_OSSL=$UNPACKED; P_OSSL="$PATCHES_APPLIED applied${PATCHES_SKIPPED:+, skipped:$PATCHES_SKIPPED}"
unpack "$DSC_PG" postgresql; S_PG=$UNPACKED; P_PG="$PATCHES_APPLIED applied${PATCHES_SKIPPED:+, skipped:$PATCHES_SKIPPED}"
unpack "$DSC_SQ" sqlite; S_SQ=$UNPACKED; P_SQ="$PATCHES_APPLIED applied${PATCHES_SKIPPED:+, skipped:$PATCHES_SKIPPED}"
log "  openssl: $P_OSSL; postgresql: $P_PG; sqlite: $P_SQ"
mkdir -p "$KIT/include" "$KIT/lib/pkgconfig" "$KIT/lib/cmake/dbkit" "$KIT/src" "$KIT/licenses" "$KIT/examples"

# ---------------------------------------------------------------- OpenSSL
# OpenSSL 3.0 has no no-docs/no-apps options: only the libraries are built
# (build_libs) and installed (install_dev). no-module: no provider DLLs, the
# legacy provider is built into libcrypto.
log "OpenSSL: configure"
cd "$S_OSSL"
run openssl ./Configure mingw64 no-shared no-module no-tests \
    --prefix="$KIT" --libdir=lib \
    CC="$CC" AR="$AR" RANLIB="$HOST-ranlib" RC="$HOST-windres" CFLAGS="-O2"
log "OpenSSL: build (-j$JOBS)"
run openssl make -j"$JOBS" build_libs "${OSSL_DIRS[@]}"
run openssl make install_dev "${OSSL_DIRS[@]}"
V_OSSL_UP=$(sed -n 's/^# define OPENSSL_VERSION_STR "\(.*\)"/\1/p' "$KIT/include/openssl/opensslv.h")
strings "$KIT/lib/libcrypto.a" | grep -c '^C:/Program Files/Common Files/SSL$' >/dev/null || die "OPENSSLDIR not compiled in"

# ---------------------------------------------------------------- libpq
log "libpq: configure"
cd "$S_PG"
run libpq ./configure --host=$HOST --build="$(gcc -dumpmachine)" --prefix="$WORK/pg-unused" \
    --with-ssl=openssl --without-readline --without-zlib --without-icu --without-gssapi \
    --without-ldap --without-lz4 --without-zstd \
    CC="$CC" CFLAGS="-O2" CPPFLAGS="-I$KIT/include" LDFLAGS="-L$KIT/lib" LIBS="-lws2_32 -lcrypt32"
for d in USE_OPENSSL ENABLE_THREAD_SAFETY HAVE_X509_GET_SIGNATURE_INFO HAVE_SSL_CTX_SET_CERT_CB; do
    grep -q "^#define $d 1" src/include/pg_config.h || die "libpq configure: $d not found (see $LOGS/libpq.log)"
done
log "libpq: build (-j$JOBS)"
# sysconfdir: where libpq looks for pg_service.conf unless PGSYSCONFDIR is set.
run libpq make -j"$JOBS" -C src/interfaces/libpq all-lib sysconfdir="$PG_SYSCONFDIR"
# (PostgreSQL's Makefile.global appends /postgresql to it.)
PG_SYSCONF_REAL=$(sed -n 's/^#define SYSCONFDIR "\(.*\)"/\1/p' src/port/pg_config_paths.h)
case "$PG_SYSCONF_REAL" in "$PG_SYSCONFDIR"*) ;; *) die "sysconfdir not set: $PG_SYSCONF_REAL" ;; esac
# libpq.a from the build is the DLL's import library: make a static one from
# libpq's objects (without the version resource) plus the members of
# libpgcommon_shlib.a / libpgport_shlib.a that libpq uses (found from a link
# map of the libpq.dll link with all exports).
L=src/interfaces/libpq
printf 'print-objs:\n\t@echo $(OBJS)\n' > "$WORK/print-objs.mk"
PQ_OBJS=$(make -s -C $L -f Makefile -f "$WORK/print-objs.mk" print-objs | tr ' ' '\n' | grep -v '^win32ver\.o$' | grep .)
(cd $L && $CC -shared -o "$WORK/pq-map.dll" $PQ_OBJS libpqdll.def -L../../port -L../../common \
    -lpgcommon_shlib -lpgport_shlib -L"$KIT/lib" -lssl -lcrypto $WIN_LIBS -Wl,-Map="$WORK/pq.map") \
    >>"$LOGS/libpq.log" 2>&1 || die "libpq map link failed"
rm -rf "$WORK/pqx"; mkdir -p "$WORK/pqx"
for m in $(grep -E '^[^ ]*libpg(common|port)_shlib\.a\(' "$WORK/pq.map" | sed 's/^.*\.a(\([^)]*\)).*/\1/' | sort -u); do
    if $AR t src/common/libpgcommon_shlib.a | grep -cx "$m" >/dev/null; then a=src/common/libpgcommon_shlib.a; else a=src/port/libpgport_shlib.a; fi
    (cd "$WORK/pqx" && $AR x "$S_PG/$a" "$m")
done
rm -f "$KIT/lib/libpq.a"
(cd $L && $AR rcs "$KIT/lib/libpq.a" $PQ_OBJS "$WORK"/pqx/*.o)
# libpq's own Windows pthread_mutex_* / pthread_self / pthread_[gs]etspecific
# (pthread-win32.c) have winpthread's names but not its ABI; in one static
# link they clash with winpthread ("multiple definition of
# `pthread_mutex_lock'", which libstdc++'s std::mutex needs). Rename them
# inside libpq.a, definitions and libpq's own calls alike.
: > "$WORK/pq-pthread.syms"
for s in pthread_self pthread_setspecific pthread_getspecific pthread_mutex_init pthread_mutex_lock pthread_mutex_unlock; do
    echo "$s pq_$s" >> "$WORK/pq-pthread.syms"
done
$HOST-objcopy --redefine-syms="$WORK/pq-pthread.syms" "$KIT/lib/libpq.a"
$HOST-ranlib "$KIT/lib/libpq.a"
if $HOST-nm "$KIT/lib/libpq.a" 2>/dev/null | grep -cE ' [TU] pthread_' >/dev/null; then die "pthread_ symbols left in libpq.a"; fi
PQ_MEMBERS=$($AR t "$KIT/lib/libpq.a" | wc -l)
cp $L/libpq-fe.h $L/libpq-events.h src/include/postgres_ext.h src/include/pg_config_ext.h "$KIT/include/"
V_PG_UP=$(sed -n 's/^#define PG_VERSION "\(.*\)"/\1/p' src/include/pg_config.h)

# ---------------------------------------------------------------- SQLite
# The amalgamation (sqlite3.c, from the patched sources) is generated with the
# host's compiler and tclsh; it is the same for every platform.
log "SQLite: amalgamation"
mkdir -p "$WORK/build-sqlite"
cd "$WORK/build-sqlite"
run sqlite "$S_SQ/configure" --disable-tcl CC=gcc
run sqlite make sqlite3.c sqlite3.h sqlite3ext.h
log "SQLite: compile"
run sqlite $CC -O2 $SQLITE_DEFS -c sqlite3.c -o sqlite3.o
rm -f "$KIT/lib/libsqlite3.a"
$AR rcs "$KIT/lib/libsqlite3.a" sqlite3.o
cp sqlite3.h sqlite3ext.h "$KIT/include/"
cp sqlite3.c "$KIT/src/"
V_SQ_UP=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' sqlite3.h)

# ---------------------------------------------------------------- kit
log "kit: strip, pkg-config, CMake, licences"
for a in "$KIT"/lib/*.a; do $HOST-strip --strip-debug "$a"; done
rm -rf "$KIT/bin" "$KIT/share" "$KIT"/lib/pkgconfig/*.pc
PC_HEAD='prefix=${pcfiledir}/../..
libdir=${prefix}/lib
includedir=${prefix}/include
'
cat > "$KIT/lib/pkgconfig/libcrypto.pc" <<EOF
${PC_HEAD}
Name: OpenSSL-libcrypto
Description: OpenSSL cryptography library (static, mingw-w64)
Version: $V_OSSL_UP
Libs: -L\${libdir} -lcrypto
Libs.private: -lws2_32 -lcrypt32 -ladvapi32 -luser32
Cflags: -I\${includedir}
EOF
cat > "$KIT/lib/pkgconfig/libssl.pc" <<EOF
${PC_HEAD}
Name: OpenSSL-libssl
Description: Secure Sockets Layer and cryptography libraries (static, mingw-w64)
Version: $V_OSSL_UP
Requires.private: libcrypto
Libs: -L\${libdir} -lssl
Cflags: -I\${includedir}
EOF
cat > "$KIT/lib/pkgconfig/openssl.pc" <<EOF
${PC_HEAD}
Name: OpenSSL
Description: Secure Sockets Layer and cryptography libraries (static, mingw-w64)
Version: $V_OSSL_UP
Requires: libssl libcrypto
EOF
cat > "$KIT/lib/pkgconfig/libpq.pc" <<EOF
${PC_HEAD}
Name: libpq
Description: PostgreSQL libpq library (static, mingw-w64, libpgcommon/libpgport parts included)
Version: $V_PG_UP
Requires.private: libssl libcrypto
Libs: -L\${libdir} -lpq
Libs.private: -lws2_32 -lsecur32 -lshell32 -ladvapi32
Cflags: -I\${includedir}
EOF
cat > "$KIT/lib/pkgconfig/sqlite3.pc" <<EOF
${PC_HEAD}
Name: SQLite
Description: SQL database engine (static, mingw-w64)
Version: $V_SQ_UP
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF
cat > "$KIT/lib/cmake/dbkit/dbkit-config.cmake" <<EOF
# Imported targets of the mingw-w64 database kit (static libraries):
#   dbkit::crypto dbkit::ssl (OpenSSL $V_OSSL_UP), dbkit::pq (libpq $V_PG_UP),
#   dbkit::sqlite3 (SQLite $V_SQ_UP)
# Use: cmake -Ddbkit_DIR=<kit>/lib/cmake/dbkit ...
#      find_package(dbkit REQUIRED CONFIG)
#      target_link_libraries(app PRIVATE dbkit::pq dbkit::sqlite3)
get_filename_component(_dbkit_prefix "\${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(dbkit_OPENSSL_VERSION "$V_OSSL_UP")
set(dbkit_LIBPQ_VERSION "$V_PG_UP")
set(dbkit_SQLITE_VERSION "$V_SQ_UP")
if(NOT TARGET dbkit::crypto)
  add_library(dbkit::crypto STATIC IMPORTED)
  set_target_properties(dbkit::crypto PROPERTIES
    IMPORTED_LOCATION "\${_dbkit_prefix}/lib/libcrypto.a"
    INTERFACE_INCLUDE_DIRECTORIES "\${_dbkit_prefix}/include"
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;advapi32;user32")
  add_library(dbkit::ssl STATIC IMPORTED)
  set_target_properties(dbkit::ssl PROPERTIES
    IMPORTED_LOCATION "\${_dbkit_prefix}/lib/libssl.a"
    INTERFACE_INCLUDE_DIRECTORIES "\${_dbkit_prefix}/include"
    INTERFACE_LINK_LIBRARIES "dbkit::crypto")
  add_library(dbkit::pq STATIC IMPORTED)
  set_target_properties(dbkit::pq PROPERTIES
    IMPORTED_LOCATION "\${_dbkit_prefix}/lib/libpq.a"
    INTERFACE_INCLUDE_DIRECTORIES "\${_dbkit_prefix}/include"
    INTERFACE_LINK_LIBRARIES "dbkit::ssl;dbkit::crypto;ws2_32;secur32;shell32;advapi32")
  add_library(dbkit::sqlite3 STATIC IMPORTED)
  set_target_properties(dbkit::sqlite3 PROPERTIES
    IMPORTED_LOCATION "\${_dbkit_prefix}/lib/libsqlite3.a"
    INTERFACE_INCLUDE_DIRECTORIES "\${_dbkit_prefix}/include")
endif()
unset(_dbkit_prefix)
EOF
cp "$S_OSSL/LICENSE.txt" "$KIT/licenses/openssl-LICENSE.txt"
cp "$S_OSSL/debian/copyright" "$KIT/licenses/openssl-debian-copyright"
cp "$S_PG/COPYRIGHT" "$KIT/licenses/postgresql-COPYRIGHT"
cp "$S_PG/debian/copyright" "$KIT/licenses/postgresql-debian-copyright"
cp "$S_SQ/LICENSE.md" "$KIT/licenses/sqlite-LICENSE.md"
cp "$S_SQ/debian/copyright" "$KIT/licenses/sqlite-debian-copyright"

# The test program that proves the kit (see PROVE below).
cat > "$KIT/examples/dbkit_test.cpp" <<'CPP'
// Smoke test for the mingw database kit: libpq (TLS + SCRAM) and SQLite
// (UTF-8 path with Chinese characters, WAL, one transaction).
//
//   dbkit_test pg     "<conninfo>"             connect, create tables, one transaction, read back
//   dbkit_test pgbad  "<conninfo>" <password>  must fail; prints libpq's message and checks
//                                              that <password> is not in it
//   dbkit_test sqlite <base folder>            opens <base>\产线\ledger.db (UTF-8 name)
//   dbkit_test mutex                           std::mutex + std::thread beside libpq
//
// Build: x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -I<kit>/include dbkit_test.cpp
//        -o dbkit_test.exe -static -L<kit>/lib -lpq -lssl -lcrypto -lsqlite3
//        -lws2_32 -lsecur32 -lcrypt32 -ladvapi32 -luser32 -lshell32
// Exit code 0 = the check passed.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <openssl/crypto.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

static std::wstring widen(const std::string &s)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), (int)s.size(), w.data(), n);
    return w;
}

static std::string narrow(const std::wstring &w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
    return s;
}

static bool pg_ok(PGconn *c, PGresult *r, const char *what)
{
    ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        std::printf("FAIL %s: %s", what, PQerrorMessage(c));
        PQclear(r);
        return false;
    }
    return true;
}

static int run_pg(const char *conninfo)
{
    std::printf("libpq %d, %s\n", PQlibVersion(), OpenSSL_version(OPENSSL_VERSION));
    PGconn *c = PQconnectdb(conninfo);
    if (PQstatus(c) != CONNECTION_OK) {
        std::printf("FAIL connect: %s", PQerrorMessage(c));
        PQfinish(c);
        return 1;
    }
    const char *proto = PQsslAttribute(c, "protocol"), *cipher = PQsslAttribute(c, "cipher");
    std::printf("connected: server %d, ssl in use %d, %s, %s, client_encoding %s\n",
                PQserverVersion(c), PQsslInUse(c), proto ? proto : "-", cipher ? cipher : "-",
                PQparameterStatus(c, "client_encoding"));
    PGresult *r = PQexec(c, "SELECT s.ssl, s.version, current_setting('password_encryption') "
                            "FROM pg_stat_ssl s WHERE s.pid = pg_backend_pid()");
    if (!pg_ok(c, r, "pg_stat_ssl")) { PQfinish(c); return 1; }
    std::printf("server side: pg_stat_ssl.ssl=%s version=%s password_encryption=%s\n",
                PQgetvalue(r, 0, 0), PQgetvalue(r, 0, 1), PQgetvalue(r, 0, 2));
    PQclear(r);
    const char *setup[] = {
        "SET client_min_messages = warning",
        "CREATE TABLE IF NOT EXISTS kit_serials (id bigserial PRIMARY KEY, serial text UNIQUE NOT NULL,"
        " taken_at timestamptz NOT NULL DEFAULT now())",
        "CREATE TABLE IF NOT EXISTS kit_counter (name text PRIMARY KEY, next bigint NOT NULL)",
        "INSERT INTO kit_counter VALUES ('line-1', 1) ON CONFLICT DO NOTHING"};
    for (const char *sql : setup) {
        r = PQexec(c, sql);
        if (!pg_ok(c, r, sql)) { PQfinish(c); return 1; }
        PQclear(r);
    }
    // One transaction: lock the counter row, take the number, insert the serial.
    r = PQexec(c, "BEGIN");
    if (!pg_ok(c, r, "begin")) { PQfinish(c); return 1; }
    PQclear(r);
    r = PQexec(c, "SELECT next FROM kit_counter WHERE name = 'line-1' FOR UPDATE");
    if (!pg_ok(c, r, "select for update")) { PQfinish(c); return 1; }
    std::string next = PQgetvalue(r, 0, 0);
    PQclear(r);
    std::string serial = "产线-SN-" + next;   // UTF-8 text over the wire
    const char *p1[1] = {serial.c_str()};
    r = PQexecParams(c, "INSERT INTO kit_serials (serial) VALUES ($1) RETURNING id", 1, nullptr, p1,
                     nullptr, nullptr, 0);
    if (!pg_ok(c, r, "insert")) { PQfinish(c); return 1; }
    std::string id = PQgetvalue(r, 0, 0);
    PQclear(r);
    r = PQexec(c, "UPDATE kit_counter SET next = next + 1 WHERE name = 'line-1'");
    if (!pg_ok(c, r, "update")) { PQfinish(c); return 1; }
    PQclear(r);
    r = PQexec(c, "COMMIT");
    if (!pg_ok(c, r, "commit")) { PQfinish(c); return 1; }
    PQclear(r);
    const char *p2[1] = {id.c_str()};
    r = PQexecParams(c, "SELECT serial, octet_length(serial), (SELECT count(*) FROM kit_serials) "
                        "FROM kit_serials WHERE id = $1", 1, nullptr, p2, nullptr, nullptr, 0);
    if (!pg_ok(c, r, "read back")) { PQfinish(c); return 1; }
    bool same = PQntuples(r) == 1 && serial == PQgetvalue(r, 0, 0);
    if (PQntuples(r) == 1)
        std::printf("one transaction (SELECT ... FOR UPDATE, INSERT, UPDATE, COMMIT): id %s serial '%s' "
                    "(%s bytes), read back %s, rows in table %s\n", id.c_str(), PQgetvalue(r, 0, 0),
                    PQgetvalue(r, 0, 1), same ? "identical" : "DIFFERENT", PQgetvalue(r, 0, 2));
    PQclear(r);
    PQfinish(c);
    std::printf(same ? "PG OK\n" : "PG FAIL\n");
    return same ? 0 : 1;
}

static int run_pgbad(const char *conninfo, const char *password)
{
    PGconn *c = PQconnectdb(conninfo);
    int rc = 1;
    if (PQstatus(c) == CONNECTION_OK) {
        std::printf("FAIL: connected with the wrong password\n");
    } else {
        const char *msg = PQerrorMessage(c);
        bool leaked = std::strstr(msg, password) != nullptr;
        std::printf("libpq error: %s", msg);
        std::printf("password in message: %s\n", leaked ? "YES" : "no");
        rc = leaked ? 1 : 0;
        std::printf(rc == 0 ? "PGBAD OK\n" : "PGBAD FAIL\n");
    }
    PQfinish(c);
    return rc;
}

static int sq_exec(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::printf("FAIL sqlite '%s': %s\n", sql, err ? err : sqlite3_errmsg(db));
        sqlite3_free(err);
    }
    return rc;
}

static std::string list_dir(const std::string &dir)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(widen(dir + "\\*").c_str(), &fd);
    std::string names;
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string n = narrow(fd.cFileName);
            if (n != "." && n != "..") names += (names.empty() ? "" : " ") + n;
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    return names;
}

static int run_sqlite(const std::string &base)
{
    std::printf("sqlite %s (threadsafe %d), ACP %u\n", sqlite3_libversion(), sqlite3_threadsafe(), GetACP());
    const std::string dir = base + "\\产线";   // UTF-8 in this source file
    CreateDirectoryW(widen(base).c_str(), nullptr);
    if (!CreateDirectoryW(widen(dir).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        std::printf("FAIL CreateDirectoryW: %lu\n", GetLastError());
        return 1;
    }
    const std::string path = dir + "\\ledger.db";
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::printf("FAIL open %s: %s\n", path.c_str(), sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &st, nullptr);
    std::string mode = sqlite3_step(st) == SQLITE_ROW ? (const char *)sqlite3_column_text(st, 0) : "?";
    sqlite3_finalize(st);
    std::printf("journal_mode=%s\n", mode.c_str());
    if (sq_exec(db, "CREATE TABLE IF NOT EXISTS serials (id INTEGER PRIMARY KEY, serial TEXT UNIQUE NOT NULL, meta TEXT)"))
        return 1;
    if (sq_exec(db, "BEGIN IMMEDIATE")) return 1;
    sqlite3_prepare_v2(db, "SELECT coalesce(max(id), 0) + 1 FROM serials", -1, &st, nullptr);
    sqlite3_step(st);
    long long next = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    std::string serial = "产线-SN-" + std::to_string(next);
    sqlite3_prepare_v2(db, "INSERT INTO serials (serial, meta) VALUES (?1, json_object('line', '产线', 'n', ?2))",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, serial.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, next);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) { std::printf("FAIL insert: %s\n", sqlite3_errmsg(db)); return 1; }
    sqlite3_prepare_v2(db, "SELECT serial, json_extract(meta, '$.line'), (SELECT count(*) FROM serials) "
                           "FROM serials WHERE id = last_insert_rowid()", -1, &st, nullptr);
    bool same = false;
    if (sqlite3_step(st) == SQLITE_ROW) {
        std::string got = (const char *)sqlite3_column_text(st, 0);
        same = got == serial;
        std::printf("in one transaction: inserted '%s', read back '%s' (json line '%s'), rows %lld\n",
                    serial.c_str(), got.c_str(), (const char *)sqlite3_column_text(st, 1),
                    sqlite3_column_int64(st, 2));
    }
    sqlite3_finalize(st);
    std::printf("files in %s before COMMIT: %s\n", dir.c_str(), list_dir(dir).c_str());
    if (sq_exec(db, "COMMIT")) return 1;
    sqlite3_close(db);
    std::printf("files after close: %s\n", list_dir(dir).c_str());
    std::printf(same ? "SQLITE OK\n" : "SQLITE FAIL\n");
    return same ? 0 : 1;
}

// libpq has its own pthread_mutex_* for Windows; the kit renames them
// (pq_pthread_*) so that winpthread's, which libstdc++ uses, stay intact.
static int run_mutex()
{
    std::mutex m;
    long long total = 0;
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 100000; ++k) {
                std::lock_guard<std::mutex> g(m);
                ++total;
            }
        });
    for (auto &t : ts) t.join();
    std::printf("std::mutex with 4 threads: %lld (expected 400000), PQisthreadsafe %d\n", total, PQisthreadsafe());
    bool ok = total == 400000 && PQisthreadsafe() == 1;
    std::printf(ok ? "MUTEX OK\n" : "MUTEX FAIL\n");
    return ok ? 0 : 1;
}

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "pg" && argc > 2) return run_pg(argv[2]);
    if (cmd == "pgbad" && argc > 3) return run_pgbad(argv[2], argv[3]);
    if (cmd == "sqlite" && argc > 2) return run_sqlite(argv[2]);
    if (cmd == "mutex") return run_mutex();
    std::printf("usage: dbkit_test pg CONNINFO | pgbad CONNINFO PASSWORD | sqlite DIR | mutex\n");
    return 2;
}
CPP

cat > "$KIT/BUILDINFO.txt" <<EOF
Database client kit for x86_64-w64-mingw32 (Debian 12 mingw-w64, posix threads,
$($CC --version | sed -n 1p)), release -O2, static libraries only.

$(printf '%-8s %-7s from Debian source package %s %s (Debian patches: %s)\n' \
    OpenSSL "$V_OSSL_UP" openssl "$V_OSSL" "$P_OSSL" \
    libpq "$V_PG_UP" postgresql-15 "$V_PG" "$P_PG" \
    SQLite "$V_SQ_UP" sqlite3 "$V_SQ" "$P_SQ")

Link order (static exe, add -static for libstdc++/libgcc/winpthread):
  $KIT_LIBS $WIN_LIBS
No defines needed for libpq, OpenSSL or libsqlite3.a.

OpenSSL: ./Configure mingw64 no-shared no-module no-tests, CFLAGS=-O2,
  OPENSSLDIR  C:/Program Files/Common Files/SSL (openssl.cnf, certs)
  ENGINESDIR  C:/Program Files/OpenSSL/lib/engines-3
  MODULESDIR  C:/Program Files/OpenSSL/lib/ossl-modules
libpq: --with-ssl=openssl, no readline/zlib/ICU/GSSAPI/LDAP/NLS, thread-safe;
  libpq.a holds libpq's objects and the $((PQ_MEMBERS - $(echo "$PQ_OBJS" | wc -l))) members of libpgcommon_shlib/libpgport_shlib it
  uses ($PQ_MEMBERS members); libpq's Windows pthread_* stand-ins renamed pq_pthread_*;
  pg_service.conf default folder: $PG_SYSCONF_REAL (PGSYSCONFDIR overrides)
SQLite: src/sqlite3.c is the amalgamation built from the patched sources;
  libsqlite3.a = sqlite3.c compiled with -O2 $SQLITE_DEFS
  (JSON is built in since 3.38; use the same options when compiling sqlite3.c yourself)
EOF

# ---------------------------------------------------------------- pack
log "pack $OUT"
mkdir -p "$(dirname "$OUT")"
tar --sort=name --owner=0 --group=0 --numeric-owner -C "$WORK" -cf - dbkit | xz -9 > "$OUT.tmp"
mv "$OUT.tmp" "$OUT"
log "packed: $(du -b "$OUT" | cut -f1) bytes; unpacked $(du -sb "$KIT" | cut -f1) bytes in $(find "$KIT" | wc -l) entries"
T_BUILD=$(( $(date +%s) - T0 ))

# ---------------------------------------------------------------- prove
if [ "$PROVE" = 1 ]; then
    log "prove: unpack the tarball and build the test program against it"
    need_pkgs wine wine64 cmake locales
    P="$WORK/prove"
    rm -rf "$P"; mkdir -p "$P"
    tar -xJf "$OUT" -C "$P"
    K="$P/dbkit"
    LINK="$CXX -std=c++20 -O2 -Wall -I$K/include $K/examples/dbkit_test.cpp -o $P/dbkit_test.exe -static -L$K/lib $KIT_LIBS $WIN_LIBS"
    echo "$LINK" > "$P/link-line.txt"
    run prove $LINK
    imports=$($HOST-objdump -p "$P/dbkit_test.exe" | awk '/DLL Name:/{print $3}' | sort -u | tr '\n' ' ')
    log "  dbkit_test.exe imports only: $imports"
    # The same through CMake with the kit's config file and the project's
    # kind of toolchain file (find root path ONLY, -static).
    mkdir -p "$P/cmake-test"
    cat > "$P/cmake-test/toolchain.cmake" <<'EOF'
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
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
EOF
    cat > "$P/cmake-test/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(dbkit_cmake_test CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(dbkit REQUIRED CONFIG)
add_executable(dbkit_test "$K/examples/dbkit_test.cpp")
target_link_libraries(dbkit_test PRIVATE dbkit::pq dbkit::sqlite3)
EOF
    run prove cmake -S "$P/cmake-test" -B "$P/cmake-test/build" -DCMAKE_TOOLCHAIN_FILE="$P/cmake-test/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -Ddbkit_DIR="$K/lib/cmake/dbkit"
    run prove cmake --build "$P/cmake-test/build"
    log "  CMake build with find_package(dbkit) + dbkit::pq dbkit::sqlite3: ok"
    if command -v pkg-config >/dev/null; then
        PCF=$(PKG_CONFIG_LIBDIR="$K/lib/pkgconfig" pkg-config --static --cflags --libs libpq sqlite3)
        run prove $CXX -std=c++20 -O2 "$K/examples/dbkit_test.cpp" -o "$P/dbkit_test_pc.exe" -static $PCF
        log "  link with pkg-config --static --cflags --libs libpq sqlite3: ok"
    fi

    export WINEPREFIX="$P/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    run prove wineboot -i
    FAILS=0
    WENV=()
    wrun() { # label, then the exe's arguments; extra environment in WENV
        local label=$1; shift
        echo "== $label" >> "$P/wine-output.txt"
        if env "${WENV[@]}" wine "$P/dbkit_test.exe" "$@" > "$P/out.txt" 2>&1; then
            log "  $label: $(tail -n 1 "$P/out.txt")"
        else
            log "  $label: FAILED"; FAILS=$((FAILS + 1))
        fi
        sed 's/^/    /' "$P/out.txt"
        cat "$P/out.txt" >> "$P/wine-output.txt"
    }
    wrun "wine: std::mutex" mutex
    wrun "wine: SQLite" sqlite 'C:\dbkit-test'
    mkdir -p "$P/locale"
    if command -v localedef >/dev/null && [ -d /usr/share/i18n/locales ] &&
        localedef -i zh_CN -f UTF-8 "$P/locale/zh_CN.UTF-8" >/dev/null 2>&1; then
        WENV=(LOCPATH="$P/locale" LC_ALL=zh_CN.UTF-8)
        wrun "wine (zh_CN.UTF-8, ACP 936): SQLite" sqlite 'C:\dbkit-test-936'
        WENV=()
    else
        log "  no zh_CN locale sources (package locales): Chinese code page run skipped"
    fi
    if [ -f "$PG_TEST_SERVER" ]; then
        need_pkgs postgresql-15 postgresql-client-15 openssl
        PW="kit-$(head -c 9 /dev/urandom | base64 | tr -d '/+=')"
        BAD="bad-$(head -c 9 /dev/urandom | base64 | tr -d '/+=')"
        export PGT_DIR="$P/pgdata" PGT_PORT PGT_PASSWORD="$PW"
        trap 'bash "$PG_TEST_SERVER" wipe >/dev/null 2>&1 || true' EXIT
        run prove bash "$PG_TEST_SERVER" start
        CI="host=127.0.0.1 port=$PGT_PORT dbname=tarvex user=tarvex client_encoding=UTF8 connect_timeout=10"
        cp "$PGT_DIR/root.crt" "$P/server.crt"
        ROOT="sslrootcert=Z:$P/server.crt"
        wrun "wine: PostgreSQL sslmode=require" pg "$CI password=$PW sslmode=require"
        wrun "wine: PostgreSQL sslmode=verify-full channel_binding=require" pg "$CI password=$PW sslmode=verify-full $ROOT channel_binding=require"
        wrun "wine: PostgreSQL TLS 1.2 only" pg "$CI password=$PW sslmode=require ssl_max_protocol_version=TLSv1.2"
        wrun "wine: PostgreSQL wrong password" pgbad "$CI password=$BAD sslmode=require" "$BAD"
        if [ -d "$P/locale/zh_CN.UTF-8" ]; then
            WENV=(LOCPATH="$P/locale" LC_ALL=zh_CN.UTF-8)
            wrun "wine (zh_CN.UTF-8, ACP 936): PostgreSQL verify-full" pg "$CI password=$PW sslmode=verify-full $ROOT"
            WENV=()
        fi
        # Certificate checks that must fail: a host name the certificate
        # lacks, and a root certificate that did not sign the server's.
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=other-ca" \
            -keyout "$P/other.key" -out "$P/other.crt" 2>/dev/null
        for bad in "hostaddr=127.0.0.1 host=wrong.invalid|$ROOT|wrong host name" \
                   "host=127.0.0.1|sslrootcert=Z:$P/other.crt|other root certificate"; do
            IFS='|' read -r h r label <<< "$bad"
            echo "== wine: verify-full, $label (must fail)" >> "$P/wine-output.txt"
            if wine "$P/dbkit_test.exe" pg "$h port=$PGT_PORT dbname=tarvex user=tarvex password=$PW sslmode=verify-full $r" > "$P/out.txt" 2>&1; then
                log "  verify-full, $label: connected (BAD)"; FAILS=$((FAILS + 1))
            else
                log "  verify-full, $label: refused: $(sed -n 's/^FAIL connect: //p' "$P/out.txt")"
            fi
            cat "$P/out.txt" >> "$P/wine-output.txt"
        done
        bash "$PG_TEST_SERVER" wipe >/dev/null 2>&1 || true
        trap - EXIT
    else
        log "  $PG_TEST_SERVER not found: PostgreSQL runs skipped"
    fi
    wineserver -k 2>/dev/null || true
    log "prove: $FAILS failed (all output: $P/wine-output.txt)"
    [ "$FAILS" = 0 ] || die "prove failed"
fi
log "done: $OUT (build and pack ${T_BUILD}s, total $(( $(date +%s) - T0 ))s)"
