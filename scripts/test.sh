#!/usr/bin/env bash
# Installs what is missing, builds Vardeo and runs every test: once in the
# normal build (build/) and once with AddressSanitizer and UndefinedBehavior-
# Sanitizer (build-asan/). VARDEO_SKIP_SANITIZE=1 leaves the second run out.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest -j "$jobs" --output-on-failure)

if [ "${VARDEO_SKIP_SANITIZE:-0}" != 1 ]; then
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARDEO_SANITIZE=ON \
        -DVARDEO_BUILD_BENCH=OFF >/dev/null
    cmake --build build-asan -j "$jobs"
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest -j "$jobs" --output-on-failure)
fi
