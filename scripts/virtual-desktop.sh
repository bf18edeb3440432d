# Sourced by the screenshot scripts: a virtual X display (Xvfb) with a window
# manager (openbox) for the real programs to draw on.
#
#   start_virtual_desktop WORK_DIR WIDTHxHEIGHT TITLE_LAYOUT
#
# exports DISPLAY and appends the two processes to the caller's `pids` array.
# TITLE_LAYOUT is openbox's: N icon, L caption, I/M/C minimise, maximise,
# close. Openbox draws the buttons whatever a window asks for, so each picture
# names the buttons its window asks for, as a window manager that honours the
# request would draw them.
start_virtual_desktop() {
    local work=$1 size=$2 layout=$3
    # Xvfb picks a free display and writes its number to fd 3.
    Xvfb -displayfd 3 -screen 0 "${size}x24" -br -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY
    cat >"$work/rc.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme>
    <name>Clearlooks</name>
    <titleLayout>$layout</titleLayout>
    <font place="ActiveWindow"><name>DejaVu Sans</name><size>9</size><weight>Bold</weight></font>
  </theme>
</openbox_config>
XML
    openbox --sm-disable --config-file "$work/rc.xml" >"$work/openbox.log" 2>&1 &
    pids+=($!)
    sleep 1
}
