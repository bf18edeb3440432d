#!/usr/bin/env bash
# Builds the Debian package vardeo_VERSION_ARCH.deb from this tree, in a copy
# of the tree in a temporary directory (the tree and its build/ stay as they
# are), and puts it into OUTDIR (default: the tree's dist/). Needs the build
# dependencies of debian/control (scripts/setup-deps.sh installs them).
#
#   scripts/build-deb.sh [OUTDIR]
#   sudo apt install ./dist/vardeo_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-$root/dist}
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/vardeo-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/vardeo"
# The sources as they are now, without build trees and local state.
tar -C "$root" --exclude='./build*' --exclude=./.git --exclude=./demo --exclude=./dist \
    --exclude=./.cache -cf - . | tar -C "$work/vardeo" -xf -

# debhelper gives the build a HOME of its own; the compiler cache stays the user's.
if command -v ccache >/dev/null; then
    CCACHE_DIR=$(ccache -k cache_dir 2>/dev/null || true)
    [ -n "$CCACHE_DIR" ] && export CCACHE_DIR
fi
cores=$(nproc 2>/dev/null || echo 2)
export DEB_BUILD_OPTIONS="nocheck parallel=$cores ${DEB_BUILD_OPTIONS:-}"
(cd "$work/vardeo" && dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) || {
    tail -n 40 "$work/build.log" >&2
    echo "build-deb: dpkg-buildpackage failed (the last lines above)" >&2
    exit 1
}
for deb in "$work"/*.deb; do
    cp "$deb" "$out/"
    echo "$out/$(basename "$deb")"
done
