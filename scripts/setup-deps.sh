#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Vardeo needs.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    libgtest-dev libgmock-dev libbenchmark-dev
    libtiff-dev libjpeg62-turbo-dev libssl-dev openssl zlib1g-dev
    qt6-base-dev fonts-dejavu-core
    ghostscript
    qpdf poppler-utils mupdf-tools img2pdf libnss3-tools
    clang libclang-rt-14-dev
    xdg-utils xvfb xauth
    openbox xdotool x11-utils x11-apps netpbm imagemagick
    clang-format
    python3
    hyperfine libpodofo-utils
    libp11-kit-dev p11-kit-modules libnss3
    libcurl4-openssl-dev
    softhsm2 libnss3-tools opensc
    libmagic-dev paps
    cups cups-client cups-filters libcups2-dev libcupsimage2-dev
    dbus-daemon desktop-file-utils groff-base binutils
    debhelper dpkg-dev devscripts lintian debootstrap
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "setup-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
