#!/usr/bin/env bash
# The main job: installs what is missing, builds Vardeo, prepares a private demo
# setup on first run (demo/ in the source tree: a self-signed certificate, a save
# directory, the printer "Vardeo" on port "Vardeo1:", the monitor's settings),
# starts the tray program without a display if it is not running, prints the
# bundled sample and shows where the signed PDF went and what pdfsig says of it.
# Run again, it reuses the setup and delivers the next number.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

demo="$root/demo"
# Everything of the demo, its job directory and its monitor's socket included,
# lives below VARDEO_HOME: a monitor of another setup never sees its jobs.
export VARDEO_HOME="$demo/home"
export QT_QPA_PLATFORM=offscreen
saved="$demo/saved"
vardeo="$root/build/bin/vardeo"
cert="Vardeo Demo Signer"
mkdir -p "$VARDEO_HOME" "$saved"
chmod 700 "$demo" "$VARDEO_HOME"

if ! "$vardeo" cert list 2>/dev/null | grep -qF "$cert"; then
    echo "demo: first run, making the self-signed certificate \"$cert\""
    "$vardeo" cert new "$cert" >/dev/null
fi
"$vardeo" setup >/dev/null
"$vardeo" settings set CertificateName "$cert"
"$vardeo" settings set SendEmail 1
"$vardeo" settings set SaveDir "$saved"

# The demo's monitor holds this lock while it serves the demo's socket.
lock="$VARDEO_HOME/monitor/vardmonitor.lock"
monitor_up() { [ -e "$lock" ] && ! flock -n -s "$lock" true 2>/dev/null; }
if ! monitor_up; then
    echo "demo: starting vardmonitor (no tray icon, no display) on $VARDEO_HOME/monitor/"
    nohup "$root/build/bin/vardmonitor" -noicon >"$demo/vardmonitor.log" 2>&1 &
    echo $! >"$demo/vardmonitor.pid"
    for _ in $(seq 50); do monitor_up && break; sleep 0.1; done
    monitor_up || { echo "demo: vardmonitor did not start, see $demo/vardmonitor.log" >&2; exit 1; }
fi

before=$(ls "$saved" | grep -c '\.pdf$' || true)
echo "demo: printing samples/sample.ps to the printer \"Vardeo\""
"$vardeo" print --printer Vardeo samples/sample.ps

result=""
for _ in $(seq 600); do
    count=$(ls "$saved" | grep -c '\.pdf$' || true)
    if [ "$count" -gt "$before" ]; then
        result="$saved/$(ls "$saved" | grep '\.pdf$' | sort -n | tail -n 1)"
        break
    fi
    sleep 0.1
done
if [ -z "$result" ]; then
    echo "demo: no signed document arrived in $saved within 60 s" >&2
    echo "demo: undelivered documents are kept in $VARDEO_HOME/kept," \
        "jobs not yet taken wait in $VARDEO_HOME/jobs; see $demo/vardmonitor.log" >&2
    exit 1
fi
echo "demo: the signed document is $result"
pdfsig "$result"
