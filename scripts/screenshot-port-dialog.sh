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

# Xvfb picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 800x500x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
export DISPLAY=":$(cat "$work/display")"
# A title bar as a dialog has one: the caption and a close button.
cat >"$work/rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme>
    <name>Clearlooks</name>
    <titleLayout>LC</titleLayout>
    <font place="ActiveWindow"><name>DejaVu Sans</name><size>9</size><weight>Bold</weight></font>
  </theme>
</openbox_config>
XML
openbox --sm-disable --config-file "$work/rc.xml" >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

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
