#!/usr/bin/env bash
# Draws the pictures of the tray program shown in README.md: runs the real
# vardmonitor on a virtual X display (Xvfb, with openbox as window manager so
# the dialog has its frame) and captures
#   docs/monitor-dialog.png     the settings dialog
#   docs/monitor-tray-menu.png  the tray menu
# The program opens them itself when VARDEO_MONITOR_SHOW is "dialog" or
# "menu", as a double-click or right-click on its tray icon would. Everything
# runs in a private VARDEO_HOME that is removed afterwards.
#
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build/)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

"$root/scripts/setup-deps.sh"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja
fi
cmake --build "$build" -j2 --target vardmonitor vardeo

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

export VARDEO_HOME="$work/home" TMPDIR="$work/tmp"
mkdir -p "$VARDEO_HOME" "$TMPDIR"

# What a user who saves signed documents to disk would see.
vardeo="$build/bin/vardeo"
"$vardeo" cert new "Vardeo Demo Signer" >/dev/null
"$vardeo" cert new "Accounts Department" >/dev/null
"$vardeo" settings set SendEmail 1
# The shown directory need not exist on this machine.
"$vardeo" settings set --force SaveDir /home/user/Documents/Signed 2>/dev/null
"$vardeo" settings set CertificateName "Vardeo Demo Signer"

# The settings dialog asks for a caption only: no system menu, no buttons.
source "$root/scripts/virtual-desktop.sh"
start_virtual_desktop "$work" 1024x768 L

# Starts vardmonitor showing $1, waits until it is on the screen, and writes
# the picture to $2.
capture() {
    local what=$1 out=$2
    VARDEO_MONITOR_SHOW=$what QT_QPA_PLATFORM=xcb "$build/bin/vardmonitor" -noicon &
    local monitor=$!
    sleep 2
    if [ "$what" = dialog ]; then
        local id
        id=$(xwininfo -name VardMonitor | awk '/Window id:/ { print $4 }')
        import -silent -frame -window "$id" "$out"
    else
        # The menu alone on the black root window, on a strip of desktop.
        import -silent -window root "$work/root.png"
        convert "$work/root.png" -trim +repage -bordercolor '#5a7190' -border 12 "$out"
    fi
    kill "$monitor"
    wait "$monitor" 2>/dev/null || true
}

mkdir -p "$root/docs"
capture dialog "$root/docs/monitor-dialog.png"
capture menu "$root/docs/monitor-tray-menu.png"
echo "screenshots: wrote docs/monitor-dialog.png and docs/monitor-tray-menu.png"
