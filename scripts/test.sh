#!/usr/bin/env bash
# Installs what is missing, builds Vardeo and runs every test: once in the
# normal build (build/) and once with AddressSanitizer and UndefinedBehavior-
# Sanitizer (build-asan/), and builds the Debian package, inspects it and
# installs it into a throwaway Debian root (scripts/check-deb-install.sh).
# VARDEO_SKIP_SANITIZE=1 leaves the second run out.
set -euo pipefail
cd "$(dirname "$0")/.."

# ---- whole test programs, cases shuffled ------------------------------------
# ctest runs each case in a process of its own. Beside it, every test program
# runs once whole with its cases in a random order, each in a fresh home
# (HOME and the XDG directories), so that a case that leaves something behind
# for the next one fails here. VARDEO_SKIP_WHOLE=1 leaves these runs out.
run_whole_test_program() {
    local program=$1 home status=0
    home=$(mktemp -d)
    (cd "$home" && HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
        XDG_STATE_HOME="$home/.local/state" \
        "$program" --gtest_shuffle >"$home/output" 2>&1) || status=$?
    if [ "$status" != 0 ]; then
        echo "$(basename "$program") failed when run whole and shuffled (exit $status):" >&2
        grep -E '^\[  FAILED  \]|^Note: Randomizing' "$home/output" >&2 || tail -20 "$home/output" >&2
    fi
    rm -rf "$home"
    [ "$status" = 0 ]
}
run_whole_test_programs() {
    [ "${VARDEO_SKIP_WHOLE:-0}" = 1 ] && return 0
    export -f run_whole_test_program
    local bin
    bin=$(cd "$1/bin" && pwd)
    printf '%s\n' "$bin"/*_tests | xargs -P "$jobs" -I{} bash -c 'run_whole_test_program "$1"' _ {}
}

scripts/setup-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest -j "$jobs" --output-on-failure)
run_whole_test_programs build

# The Debian package: built from the tree into build/deb/ and inspected, then
# installed, used and removed in a throwaway Debian root (as root and with the
# Debian mirror reachable; otherwise that part says why it is skipped).
# VARDEO_SKIP_DEB=1 leaves all of it out, VARDEO_SKIP_DEB_INSTALL=1 the root.
if [ "${VARDEO_SKIP_DEB:-0}" != 1 ]; then
    rm -rf build/deb
    scripts/build-deb.sh build/deb >/dev/null
    scripts/check-deb.sh build/deb/vardeo_*_*.deb
    if [ "${VARDEO_SKIP_DEB_INSTALL:-0}" != 1 ]; then
        scripts/check-deb-install.sh build/deb/vardeo_*_*.deb
    fi
fi

if [ "${VARDEO_SKIP_SANITIZE:-0}" != 1 ]; then
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARDEO_SANITIZE=ON \
        -DVARDEO_BUILD_BENCH=OFF >/dev/null
    cmake --build build-asan -j "$jobs"
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest -j "$jobs" --output-on-failure)
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_whole_test_programs build-asan
fi
