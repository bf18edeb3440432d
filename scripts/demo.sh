#!/usr/bin/env bash
# Installs what is missing, builds Vardeo and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

build/bin/vardeo --help
build/bin/vardeo paths
