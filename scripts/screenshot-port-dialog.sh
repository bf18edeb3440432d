#!/usr/bin/env bash
# Takes docs/add-port-dialog.png: the add-port dialog that `vardeo port add --ui`
# shows, on a virtual X display (Xvfb) with a window manager (openbox), so that
# it carries its title bar as on a desktop. The dialog is then cancelled; the
# state it works on is a fresh VARDEO_HOME that is removed afterwards.
#
#   scripts/screenshot-port-dialog.sh [OUTPUT.png]     (after a build in build/;
#                                                       VARDEO_BUILD_DIR moves it)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VARDEO_BUILD_DIR:-build}
out=${1:-docs/add-port-dialog.png}
if [ ! -x "$build/bin/vardeo" ]; then
    echo "screenshot-port-dialog: $build/bin/vardeo is missing; build first" >&2
    exit 1
fi
for tool in Xvfb openbox xdotool xwininfo xwd xwdtopnm pnmtopng; do
    if ! command -v "$tool" >/dev/null; then
        echo "screenshot-port-dialog: $tool is missing; run scripts/setup-deps.sh" >&2
        exit 1
    fi
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export VARDEO_HOME="$work/home" TMPDIR="$work/tmp" HOME="$work"
mkdir -p "$VARDEO_HOME" "$TMPDIR"

# The dialog asks for a caption and a close box.
source scripts/virtual-desktop.sh
start_virtual_desktop "$work" 800x500 LC

export QT_QPA_PLATFORM=xcb
"$build/bin/vardeo" port add --ui >"$work/vardeo.log" 2>&1 &
vardeo=$!
pids+=("$vardeo")

window=$(timeout 20 xdotool search --sync --name '^Add Vardeo Port$' | head -n 1)
sleep 1 # let it paint
# The frame that openbox put around the dialog, title bar included.
frame=$(xwininfo -tree -id "$window" | awk '/Parent window id:/ { print $4 }')
mkdir -p "$(dirname "$out")"
xwd -silent -id "$frame" | xwdtopnm 2>/dev/null | pnmtopng >"$out"

xdotool key --window "$window" Escape
status=0
wait "$vardeo" || status=$?
if [ "$status" -ne 1 ] || ! grep -q cancelled "$work/vardeo.log"; then
    echo "screenshot-port-dialog: vardeo did not end as cancelled:" >&2
    cat "$work/vardeo.log" >&2
    exit 1
fi
echo "screenshot-port-dialog: wrote $out"
