# Sourced by the monitor benchmarks: a private home and a running
# `vardmonitor -noicon` serving that home's socket.
#
#   start_private_monitor NAME MONITOR
#
# sets `home` (a fresh private directory with run/ and tmp/, removed on exit),
# exports VARDEO_HOME, TMPDIR, XDG_RUNTIME_DIR and QT_QPA_PLATFORM for it, and
# leaves the monitor running as `pid`, its socket in `socket`. Exits with 2
# and a line naming NAME when it does not stay up.
home=""
pid=""
cleanup_private_monitor() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    [ -z "$home" ] || rm -rf "$home"
}
trap cleanup_private_monitor EXIT

make_private_home() {
    home=$(mktemp -d)
    mkdir -m 700 "$home/run" "$home/tmp"
    export VARDEO_HOME="$home" TMPDIR="$home/tmp" XDG_RUNTIME_DIR="$home/run" \
        QT_QPA_PLATFORM=offscreen
}

# True while a monitor holds the lock of the home's socket.
monitor_serves() {
    [ -e "$home/monitor/vardmonitor.lock" ] && ! flock -n -s "$home/monitor/vardmonitor.lock" true
}

start_private_monitor() {
    local name=$1 monitor=$2
    socket="$home/monitor/vardmonitor.socket"
    "$monitor" -noicon >"$home/monitor.out" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        monitor_serves && return
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "$name: the monitor did not stay up (see $home/monitor.out)" >&2
    exit 2
}
