#!/usr/bin/env bash
# Makes Vardeo a printer of this machine's CUPS, so that any application can
# print to the queue "Vardeo" and every user's running vardmonitor signs and
# delivers that user's documents. Run as root; running it again only does what
# is missing. With --uninstall it takes all of it away again.
#
#   1. builds Vardeo if needed and installs it (cmake --install: programs and
#      libraries under /usr/local, the filter rastertovardeo and the backend
#      vardeo (mode 0700) in CUPS's ServerBin, the PPD)
#   2. adds the policy "vardeo" to cupsd.conf, inside a marked block: creating
#      a job needs an authenticated user, so nobody prints in another user's
#      name (lp -U); submitted documents are not kept after the job
#   3. starts cupsd when no scheduler answers (and reloads a running one
#      whose cupsd.conf changed)
#   4. creates the port "Vardeo1:" of the port monitor and the queue "Vardeo"
#      on it (enabled, the PPD, policy vardeo, error policy abort-job)
#
# To try it on a scheduler of its own (the tests do), point it there:
#   CUPS_SERVERROOT     where that scheduler's cupsd.conf and cups-files.conf are (/etc/cups)
#   CUPS_SERVER         the scheduler to talk to (libcups' own variable)
#   VARDEO_CUPS_INSTALL=no  install nothing: the scheduler's ServerBin already
#                       holds this build's filter and backend
#   VARDEO_BUILD_DIR    the build tree (build)
#
# Installed (the Debian package runs it from its maintainer scripts), it works
# on the installed programs: VARDEO_CUPS_INSTALL=no with
#   VARDEO_PROGRAM      the installed vardeo
#   VARDEO_PPD          the installed PPD
# and --no-start leaves a scheduler that is not running alone: the policy and
# the port are made, and the queue when the command is run again with CUPS up.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

uninstall=0
no_start=0
for arg in "$@"; do
    case "$arg" in
    --uninstall) uninstall=1 ;;
    --no-start) no_start=1 ;;
    -h | --help)
        sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "cups-setup: unknown option $arg (--uninstall, --no-start, --help)" >&2
        exit 2
        ;;
    esac
done

if [ "$(id -u)" -ne 0 ]; then
    echo "cups-setup: run as root (it installs into the system and changes CUPS)" >&2
    exit 1
fi

serverroot=${CUPS_SERVERROOT:-/etc/cups}
build=${VARDEO_BUILD_DIR:-$root/build}
install=${VARDEO_CUPS_INSTALL:-yes}
queue=Vardeo
port=Vardeo1:
conf="$serverroot/cupsd.conf"
begin="# BEGIN vardeo: written by Vardeo's scripts/cups-setup.sh, removed by its --uninstall"
end="# END vardeo"

say() { echo "cups-setup: $*"; }

# The policy block as it belongs in cupsd.conf.
policy_block() {
    cat <<BLOCK
$begin
# Jobs of the queue "Vardeo" are signed and delivered as their user: only an
# authenticated user creates one (a local client is known by its credentials).
PreserveJobFiles No
<Policy vardeo>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    AuthType Default
    Require valid-user
    Order deny,allow
  </Limit>
  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job Cancel-My-Jobs Close-Job CUPS-Move-Job CUPS-Get-Document>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default CUPS-Get-Devices>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Pause-Printer Resume-Printer Enable-Printer Disable-Printer Pause-Printer-After-Current-Job Hold-New-Jobs Release-Held-New-Jobs Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Cancel-Job CUPS-Authenticate-Job>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
$end
BLOCK
}

# cupsd.conf without the block.
without_block() {
    awk -v begin="$begin" -v end="$end" '
        $0 == begin { skip = 1; next }
        skip && $0 == end { skip = 0; next }
        !skip { print }' "$conf"
}

# Replaces cupsd.conf with standard input, keeping its owner and mode, when
# that changes it; true (0) when it changed.
replace_conf() {
    local new="$conf.vardeo-new"
    cat >"$new"
    if cmp -s "$new" "$conf"; then
        rm -f "$new"
        return 1
    fi
    chown --reference="$conf" "$new"
    chmod --reference="$conf" "$new"
    mv -f "$new" "$conf"
    return 0
}

scheduler_up() { [ "$(LC_ALL=C lpstat -r 2>/dev/null)" = "scheduler is running" ]; }

wait_for_scheduler() {
    for _ in $(seq 100); do
        scheduler_up && return 0
        sleep 0.1
    done
    echo "cups-setup: the scheduler does not answer (see its error_log)" >&2
    exit 1
}

# The directive $1 of cups-files.conf, or $2.
files_setting() {
    local value
    value=$(awk -v name="$1" '$1 == name { print $2 }' "$serverroot/cups-files.conf" 2>/dev/null | tail -n 1)
    echo "${value:-$2}"
}

# A running scheduler reads cupsd.conf again on SIGHUP; cupsd keeps its
# process id in StateDir/cupsd.pid.
reload_scheduler() {
    local pidfile pid
    pidfile="$(files_setting StateDir /run/cups)/cupsd.pid"
    if scheduler_up && [ -s "$pidfile" ]; then
        pid=$(cat "$pidfile")
        say "reloading the scheduler (process $pid)"
        kill -HUP "$pid"
        sleep 0.5
        wait_for_scheduler
    fi
}

start_scheduler() {
    scheduler_up && return 0
    if [ "$serverroot" = /etc/cups ] && [ -d /run/systemd/system ]; then
        say "starting cups (systemctl)"
        systemctl start cups
    else
        say "starting cupsd"
        cupsd -c "$conf" -s "$serverroot/cups-files.conf"
    fi
    wait_for_scheduler
}

vardeo_program() {
    if [ -n "${VARDEO_PROGRAM:-}" ]; then
        echo "$VARDEO_PROGRAM"
    elif [ "$install" = yes ] && [ -x "$prefix/bin/vardeo" ]; then
        echo "$prefix/bin/vardeo"
    else
        echo "$build/bin/vardeo"
    fi
}

if [ "$install" = yes ]; then
    prefix=$(awk -F= '/^CMAKE_INSTALL_PREFIX:/ { print $2 }' "$build/CMakeCache.txt" 2>/dev/null || true)
    prefix=${prefix:-/usr/local}
else
    prefix=""
fi

if [ "$uninstall" = 1 ]; then
    vardeo=$(vardeo_program)
    if scheduler_up && lpstat -p "$queue" >/dev/null 2>&1; then
        lpadmin -x "$queue"
        say "queue $queue removed"
    fi
    if [ -x "$vardeo" ] && "$vardeo" port exists "$port" >/dev/null 2>&1; then
        if "$vardeo" port delete "$port"; then
            say "port $port removed"
        else
            say "port $port kept"
        fi
    fi
    if [ -f "$conf" ] && grep -qxF "$begin" "$conf"; then
        without_block | replace_conf && say "policy vardeo removed from $conf"
        reload_scheduler
    fi
    if [ "$install" = yes ] && [ -f "$build/install_manifest.txt" ]; then
        while IFS= read -r file; do
            rm -f "$file"
        done <"$build/install_manifest.txt"
        rmdir --ignore-fail-on-non-empty "$prefix/lib/vardeo" "$prefix/share/vardeo" \
            2>/dev/null || true
        say "installed files removed"
    fi
    say "done"
    exit 0
fi

if [ "$install" = yes ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        scripts/setup-deps.sh
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
    cmake --install "$build" >/dev/null
    prefix=$(awk -F= '/^CMAKE_INSTALL_PREFIX:/ { print $2 }' "$build/CMakeCache.txt")
    ppd=$(awk -F= '/^VARDEO_CUPS_PPD_DIR:/ { print $2 }' "$build/CMakeCache.txt")/vardeo.ppd
    say "installed into $prefix and CUPS's directories"
else
    ppd=${VARDEO_PPD:-$root/hosts/cups/vardeo.ppd}
fi

if [ ! -f "$conf" ]; then
    echo "cups-setup: $conf is missing: is CUPS installed? (scripts/setup-deps.sh)" >&2
    exit 1
fi
if { without_block; policy_block; } | replace_conf; then
    say "policy vardeo written into $conf"
    reload_scheduler
fi

vardeo=$(vardeo_program)
if ! "$vardeo" port exists "$port" >/dev/null 2>&1; then
    "$vardeo" port add "$port" >/dev/null
    say "port $port created"
fi

if [ "$no_start" = 1 ] && ! scheduler_up; then
    say "CUPS is not running: the queue $queue is created when this runs again with CUPS up"
    exit 0
fi
start_scheduler
lpadmin -p "$queue" -E -v "vardeo:/$port" -P "$ppd" -D "Vardeo: signed PDF" \
    -o printer-op-policy=vardeo -o printer-error-policy=abort-job 2>&1 |
    grep -v "deprecated" >&2 || true
lpstat -p "$queue" >/dev/null
say "queue $queue ready: print to it from any application; each user's vardmonitor signs and delivers"
