#!/usr/bin/env bash
# Job handling time of a running `vardmonitor -noicon`: N job files are
# notified one after the other (each notification waits for the "OK", as the
# port monitor does) and the clock stops when the last document has arrived
# in the save directory. Shown side by side with `cp` of the same files into
# a directory, the floor for any delivery. With --signed a self-signed
# certificate is created and configured, so every job is signed as well.
# The monitor runs offscreen with its own home, job directory and socket; the
# user's setup is not touched.
#
#   bench/monitor_jobs.sh [BUILD_DIR] [JOBS] [--signed]   (defaults: build, 100)
set -euo pipefail

build_dir=${1:-build}
jobs=${2:-100}
signed=${3:-}
monitor="$build_dir/bin/vardmonitor"
vardeo="$build_dir/bin/vardeo"
for p in "$monitor" "$vardeo"; do
    [ -x "$p" ] || { echo "monitor_jobs: $p: not built" >&2; exit 2; }
done

source "$(dirname "$0")/monitor-common.sh"
make_private_home
mkdir -m 700 "$home/out" "$home/cp" "$home/src"

# A one-page document with a classic cross-reference table.
make_pdf() {
    local body1='<< /Type /Catalog /Pages 2 0 R >>'
    local body2='<< /Type /Pages /Kids [3 0 R] /Count 1 >>'
    local body3='<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>'
    local out="%PDF-1.4"$'\n' o1 o2 o3
    o1=${#out}; out+="1 0 obj"$'\n'"$body1"$'\n'"endobj"$'\n'
    o2=${#out}; out+="2 0 obj"$'\n'"$body2"$'\n'"endobj"$'\n'
    o3=${#out}; out+="3 0 obj"$'\n'"$body3"$'\n'"endobj"$'\n'
    local xref=${#out}
    printf '%sxref\n0 4\n0000000000 65535 f\r\n%010d 00000 n\r\n%010d 00000 n\r\n%010d 00000 n\r\ntrailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' \
        "$out" "$o1" "$o2" "$o3" "$xref"
}
make_pdf >"$home/src/page.pdf"
for i in $(seq 1 "$jobs"); do cp "$home/src/page.pdf" "$home/src/$i.pdf"; done

"$vardeo" settings set SendEmail 1
"$vardeo" settings set SaveDir "$home/out"
if [ "$signed" = --signed ]; then
    "$vardeo" cert new "Bench Seal" >/dev/null
    "$vardeo" settings set CertificateName "Bench Seal"
fi

start_private_monitor monitor_jobs "$monitor"

# One process sends every notification, each waiting for its "OK" as the
# port monitor does.
notify_all() {
    python3 - "$socket" "$@" <<'PY'
import socket, sys
for path in sys.argv[2:]:
    with socket.socket(socket.AF_UNIX) as c:
        c.connect(sys.argv[1])
        c.sendall(path.encode() + b"\0")
        c.shutdown(socket.SHUT_WR)
        c.recv(3)
PY
}

now_ms() { date +%s%3N; }

# Job files are made before the clock starts, as the port monitor makes them:
# complete before they get their names.
job_dir="$home/jobs"
paths=()
for i in $(seq 1 "$jobs"); do
    job="$job_dir/$(printf '%08d' "$i").pdf"
    cp "$home/src/$i.pdf" "$job_dir/.part"
    chmod 600 "$job_dir/.part"
    mv "$job_dir/.part" "$job"
    paths+=("$job")
done
start=$(now_ms)
notify_all "${paths[@]}"
while [ ! -e "$home/out/$jobs.pdf" ] || [ -e "${paths[-1]}" ]; do
    sleep 0.01
done
monitor_ms=$(($(now_ms) - start))

start=$(now_ms)
for i in $(seq 1 "$jobs"); do cp "$home/src/$i.pdf" "$home/cp/$i.pdf"; done
cp_ms=$(($(now_ms) - start))

printf '%-28s %6s %10s %12s\n' tool jobs total_ms per_job_ms
printf '%-28s %6d %10d %12.2f\n' "vardmonitor ${signed:-unsigned}" "$jobs" "$monitor_ms" \
    "$(echo "$monitor_ms / $jobs" | bc -l)"
printf '%-28s %6d %10d %12.2f\n' "cp (one process per file)" "$jobs" "$cp_ms" \
    "$(echo "$cp_ms / $jobs" | bc -l)"
