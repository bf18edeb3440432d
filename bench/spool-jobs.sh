#!/usr/bin/env bash
# Whole-process timing of the stand-in spooler and the port monitor: JOBS print
# jobs (default 200) of SIZE bytes each (default 256 KiB) go to four printers
# on four ports at once, as four streams of `vardeo spool` processes, with a
# listener on the monitor socket that answers every job "OK". Checks that
# every job made its own job file, byte for byte, and was announced once, and
# that the queue ends empty. Beside it, cp copies the same bytes as the plain
# peer for moving files into the job directory.
#
#   bench/spool-jobs.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-200}
size=${SIZE:-262144}
streams=4
vardeo="$PWD/$build/bin/vardeo"
[ -x "$vardeo" ] || { echo "spool-jobs: build $vardeo first" >&2; exit 1; }

work=$(mktemp -d)
listener_pid=
cleanup() {
    [ -n "$listener_pid" ] && kill "$listener_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export VARDEO_HOME="$work/home" TMPDIR="$work/tmp"
mkdir -p "$VARDEO_HOME/monitor" "$TMPDIR" "$work/in" "$work/cp"
chmod 700 "$VARDEO_HOME" "$VARDEO_HOME/monitor"
job_dir="$VARDEO_HOME/jobs"

# The listener: one connection at a time, like the monitor program, holding
# the monitor's lock as the monitor does.
python3 - "$VARDEO_HOME/monitor" "$work/announced" <<'PY' &
import fcntl, os, socket, sys
lock = open(os.path.join(sys.argv[1], "vardmonitor.lock"), "w")
fcntl.flock(lock, fcntl.LOCK_EX)
s = socket.socket(socket.AF_UNIX)
s.bind(os.path.join(sys.argv[1], "vardmonitor.socket"))
s.listen(5)
open(os.path.join(sys.argv[1], "ready"), "w").close()
with open(sys.argv[2], "a") as out:
    while True:
        c, _ = s.accept()
        data = b""
        while True:
            chunk = c.recv(512)
            if not chunk:
                break
            data += chunk
        c.sendall(b"OK\0")
        c.close()
        out.write(data.split(b"\0")[0].decode() + "\n")
        out.flush()
PY
listener_pid=$!
for _ in $(seq 100); do [ -e "$VARDEO_HOME/monitor/ready" ] && break; sleep 0.05; done

"$vardeo" setup >/dev/null
for s in $(seq 2 $streams); do
    "$vardeo" setup --printer "Printer$s" --port "Vardeo$s:" >/dev/null
done

for i in $(seq "$jobs"); do
    head -c "$size" /dev/urandom >"$work/in/$i.pdf"
done

run_streams() { # $1: command for one job, given the job number
    local start end
    start=$(date +%s.%N)
    for s in $(seq $streams); do
        (for i in $(seq "$s" $streams "$jobs"); do "$1" "$s" "$i"; done) &
    done
    wait $(jobs -p | grep -v "^$listener_pid\$")
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
spool_one() {
    local printer=Vardeo
    [ "$1" -gt 1 ] && printer="Printer$1"
    "$vardeo" spool --printer "$printer" "$work/in/$2.pdf" >/dev/null 2>>"$work/spool.err"
}
copy_one() { cp "$work/in/$2.pdf" "$work/cp/$2.pdf"; }

spool_time=$(run_streams spool_one)
copy_time=$(run_streams copy_one)

for _ in $(seq 200); do [ "$(wc -l <"$work/announced")" -ge "$jobs" ] && break; sleep 0.05; done
files=$(find "$job_dir" -name '*.pdf' | wc -l)
announced=$(sort -u "$work/announced" | wc -l)
queued=$(find "$VARDEO_HOME/spooler/jobs" -name '*.job' | wc -l)
mismatched=0
declare -A inputs
for f in "$work"/in/*.pdf; do inputs[$(sha256sum <"$f" | cut -c1-64)]=1; done
while read -r path; do
    [ -n "${inputs[$(sha256sum <"$path" | cut -c1-64)]:-}" ] || mismatched=$((mismatched + 1))
done <"$work/announced"

printf 'jobs %d x %d bytes, %d streams\n' "$jobs" "$size" "$streams"
printf '  vardeo spool  %8.3f s  (%s jobs/s)\n' "$spool_time" \
    "$(awk -v n="$jobs" -v t="$spool_time" 'BEGIN { printf "%.1f", n / t }')"
printf '  cp            %8.3f s\n' "$copy_time"
printf '  job files %d, announced %d distinct, mismatched %d, left in queue %d\n' \
    "$files" "$announced" "$mismatched" "$queued"
[ "$files" -eq "$jobs" ] && [ "$announced" -eq "$jobs" ] && [ "$mismatched" -eq 0 ] && [ "$queued" -eq 0 ]
