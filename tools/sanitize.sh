#!/usr/bin/env bash
# Builds with a sanitizer and runs the tests under it.
#   tools/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer, every test
#   tools/sanitize.sh tsan   ThreadSanitizer, the tests where jobs run on threads
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Builds from other clones of the repository share the compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
mode="${1:?usage: sanitize.sh asan|tsan}"
"$root/tools/deps.sh"

case "$mode" in
    asan)
        flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
        tests=""
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
        # Qt's and fontconfig's own caches are reachable at exit; they are not ours.
        export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
        ;;
    tsan)
        flags="-fsanitize=thread -fno-omit-frame-pointer"
        tests="test_link|test_jobs|test_session|test_serials|test_soak|test_app|test_cli"
        # The window tests start programs as child processes while the toolkit's
        # threads run; ThreadSanitizer would stop the forked child before it
        # gets to exec.
        # A second stop request ends tarvex-cli with _exit on purpose, its
        # workers unjoined; a std::thread left unjoined anywhere else ends the
        # program through std::terminate, so thread-leak reports add nothing.
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:report_thread_leaks=0:suppressions=$root/tools/tsan.supp"
        ;;
    *)
        echo "unknown mode: $mode" >&2
        exit 2
        ;;
esac

build="$root/build-$mode"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DTARVEX_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS="$flags -O1 -g" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
fi
cmake --build "$build" -j "${TARVEX_JOBS:-$(nproc)}"
cd "$build"
args=(--output-on-failure -j "${TARVEX_JOBS:-$(nproc)}" -E install_layout)
[ -n "$tests" ] && args+=(-R "$tests")
QT_QPA_PLATFORM=offscreen ctest "${args[@]}"
