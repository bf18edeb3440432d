#!/usr/bin/env bash
# Installs what is missing, builds Vardeo and runs every test: once in the
# normal build (build/) and once with AddressSanitizer and UndefinedBehavior-
# Sanitizer (build-asan/), and builds the Debian package, inspects it and
# installs it into a throwaway Debian root (scripts/check-deb-install.sh).
# VARDEO_SKIP_SANITIZE=1 leaves the second run out.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest -j "$jobs" --output-on-failure)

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
fi
