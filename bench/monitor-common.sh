# Sourced by the monitor benchmarks: a private home and a running
# `vardmonitor -noicon` on a free loopback port.
#
#   start_private_monitor NAME MONITOR
#
# sets `home` (a fresh private directory with run/ and tmp/, removed on exit),
# exports VARDEO_HOME, TMPDIR, XDG_RUNTIME_DIR and QT_QPA_PLATFORM for it, and
# leaves the monitor running as `pid` on `port` (also exported as
# VARDEO_PORT). Exits with 2 and a line naming NAME when it does not stay up.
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

start_private_monitor() {
    local name=$1 monitor=$2
    # A port that is taken makes the monitor end at once: try another.
    for _ in 1 2 3 4 5; do
        port=$((20000 + RANDOM % 40000))
        VARDEO_PORT=$port "$monitor" -noicon >"$home/monitor.out" 2>&1 &
        pid=$!
        sleep 1
        if kill -0 "$pid" 2>/dev/null; then
            export VARDEO_PORT=$port
            return
        fi
        wait "$pid" 2>/dev/null || true
        pid=""
    done
    echo "$name: the monitor did not stay up" >&2
    exit 2
}
