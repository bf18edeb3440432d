#!/usr/bin/env bash
# CPU use of `vardmonitor -noicon` while it waits for jobs: user + system time
# from /proc/PID/stat over a quiet interval, as a share of one core. The
# monitor runs offscreen, with its own home, job directory and socket, so the
# user's setup is not touched. Fails when the share reaches 1%.
#
#   bench/monitor_idle.sh [BUILD_DIR] [SECONDS]     (defaults: build, 10)
set -euo pipefail

build_dir=${1:-build}
seconds=${2:-10}
monitor="$build_dir/bin/vardmonitor"
[ -x "$monitor" ] || { echo "monitor_idle: $monitor: not built" >&2; exit 2; }

source "$(dirname "$0")/monitor-common.sh"
make_private_home

# cpu_ticks PID: utime + stime in clock ticks (fields 14 and 15; the name in
# field 2 is cut off first, as it may hold spaces).
cpu_ticks() {
    local stat rest
    stat=$(<"/proc/$1/stat")
    rest=${stat##*) }
    read -r -a f <<<"$rest"
    echo $((f[11] + f[12]))
}

start_private_monitor monitor_idle "$monitor"

hz=$(getconf CLK_TCK)
before=$(cpu_ticks "$pid")
sleep "$seconds"
after=$(cpu_ticks "$pid")
ticks=$((after - before))
# Percent of one core, two decimals, in integer arithmetic.
hundredths=$((ticks * 10000 / (hz * seconds)))
printf 'vardmonitor -noicon idle: %d ticks (%d/s) in %ds = %d.%02d%% of one core\n' \
    "$ticks" "$hz" "$seconds" $((hundredths / 100)) $((hundredths % 100))
[ "$hundredths" -lt 100 ]
