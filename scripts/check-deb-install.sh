#!/usr/bin/env bash
# Installs the Debian package on a clean Debian of this machine's release, as a
# user of a new machine would, and uses it there: in a minimal root made with
# debootstrap in a temporary directory (nothing of this machine's own system,
# CUPS or users is touched), it
#
#   - installs the package with apt-get install ./vardeo_*.deb, which must
#     bring its dependencies from the Debian mirror this machine uses
#   - shows the first lines of man vardeo
#   - starts that root's own cupsd (listening on its socket only, no TCP port)
#     and runs the installed setup again, so the queue "Vardeo" exists
#   - makes a user with a certificate and a save folder, starts that user's
#     vardmonitor -noicon, prints a PostScript page with lp -d Vardeo as that
#     user and waits for the signed PDF, which pdfsig must call valid
#   - removes the package: the queue, the port and the policy must go, the
#     user's documents and certificates stay; then purges it
#
# Every step prints a line; exit 1 on the first failure. Needs root
# (debootstrap, chroot, mounts): otherwise, and when the mirror cannot be
# reached, it prints one line and exits 0. The mounts are undone and the root
# is removed on every exit (VARDEO_KEEP_ROOT=1 keeps the root for a look).
#
#   sudo scripts/check-deb-install.sh [PACKAGE.deb]   # without: builds it (scripts/build-deb.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "check-deb-install: $*"; }
indent() { sed 's/^/    /'; }
fail() {
    echo "check-deb-install: FAILED: $*" >&2
    exit 1
}

if [ "$(id -u)" -ne 0 ]; then
    say "skipped: needs root (debootstrap, chroot and mounts)"
    exit 0
fi
command -v debootstrap >/dev/null || fail "debootstrap is not installed (scripts/setup-deps.sh installs it)"

deb=${1:-}
if [ -n "$deb" ]; then
    [ -f "$deb" ] || fail "$deb: no such file"
    deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
fi

# The release of this machine, which the package was built for, and the
# Debian mirror its apt uses for it (sources.list, sources.list.d/*.list and
# *.sources): "URI SUITE" for every entry of the release with main.
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || fail "/etc/os-release names no release (VERSION_CODENAME)"
debian_sources() {
    local files=()
    [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
    for f in /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && files+=("$f"); done
    [ ${#files[@]} -eq 0 ] ||
        awk '$1 == "deb" {
                 i = 2
                 if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                 uri = $i; s = $(i + 1)
                 for (j = i + 2; j <= NF; j++) if ($j == "main") print uri, s
             }' "${files[@]}"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        # deb822: paragraphs separated by blank lines.
        awk 'function flush() {
                 if (types ~ /(^| )deb( |$)/ && comps ~ /(^| )main( |$)/ && enabled != "no") {
                     nu = split(uris, u, " "); ns = split(suites, s, " ")
                     for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++) print u[a], s[b]
                 }
                 types = uris = suites = comps = ""; enabled = "yes"
             }
             BEGIN { enabled = "yes" }
             /^[ \t]*#/ { next }
             /^[ \t]*$/ { flush(); next }
             {
                 key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
                 if (key == "types") types = $0
                 else if (key == "uris") uris = $0
                 else if (key == "suites") suites = $0
                 else if (key == "components") comps = $0
                 else if (key == "enabled") enabled = tolower($0)
             }
             END { flush() }' "$f"
    done
}
sources=$(debian_sources | awk -v r="$suite" '$2 == r || $2 == r "-updates" || $2 == r "-security"' |
    awk '!seen[$0]++')
mirror=$(awk -v r="$suite" '$2 == r { print $1; exit }' <<<"$sources")
[ -n "$mirror" ] || fail "no Debian mirror for $suite with main in /etc/apt/sources.list(.d)"
mirror=${mirror%/}

work=$(mktemp -d "${TMPDIR:-/tmp}/vardeo-deb-install.XXXXXX")
root=$work/root
mounts=()
pids=()

# Stops what was started in the root (by process id), undoes the mounts,
# newest first, and removes the root only when nothing is mounted below it.
cleanup() {
    local status=$? pid m i
    set +e
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    # Anything else still running inside the root (a helper a started program
    # left behind), found by each process's root directory.
    for pid in /proc/[0-9]*; do
        [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && kill "${pid#/proc/}" 2>/dev/null
    done
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        m=${mounts[i]}
        umount "$m" 2>/dev/null || umount -l "$m" ||
            echo "check-deb-install: could not unmount $m" >&2
    done
    if awk -v r="$root/" 'index($2 "/", r) == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
        echo "check-deb-install: mounts remain below $root: it is not removed" >&2
    elif [ "${VARDEO_KEEP_ROOT:-0}" = 1 ]; then
        echo "check-deb-install: the root is kept in $root"
    else
        rm -rf --one-file-system "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Offline: one line and no failure.
if ! timeout 30 /usr/lib/apt/apt-helper download-file "$mirror/dists/$suite/InRelease" \
    "$work/InRelease" >/dev/null 2>&1; then
    say "skipped: the Debian mirror $mirror cannot be reached"
    exit 0
fi

start=$SECONDS
step() { say "[$((SECONDS - start))s] $*"; }

if [ -z "$deb" ]; then
    step "building the package (scripts/build-deb.sh)"
    deb=$(scripts/build-deb.sh "$work/deb" | grep "/vardeo_[^/]*\.deb$")
fi
step "package: $deb"

step "debootstrap --variant=minbase $suite from $mirror"
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
    tail -n 20 "$work/debootstrap.log" >&2
    fail "debootstrap failed (the last lines above)"
}

# apt of the root: the same mirrors as this machine's for the release; no
# service of an installed package starts by itself (there is no init here).
awk '{ print "deb", $1, $2, "main" }' <<<"$sources" >"$root/etc/apt/sources.list"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

mount_in_root() { # what where [mount options...]
    local what=$1 where=$root$2
    shift 2
    mount "$@" "$what" "$where"
    mounts+=("$where")
}
# debootstrap made the root's device nodes (null, zero, random, tty, ...);
# this machine's /dev stays outside.
mount_in_root proc /proc -t proc
mount_in_root sysfs /sys -t sysfs -o ro
mount_in_root devpts /dev/pts -t devpts -o newinstance,ptmxmode=0666,mode=0620
ln -sf pts/ptmx "$root/dev/ptmx"
mount_in_root tmpfs /dev/shm -t tmpfs -o mode=1777,size=64m

in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

step "apt-get update in the root"
in_root apt-get update -q >"$work/update.log" 2>&1 || {
    cat "$work/update.log" >&2
    fail "apt-get update failed"
}

cp "$deb" "$root/tmp/"
name=$(basename "$deb")
step "apt-get install -y ./$name"
in_root sh -c "cd /tmp && apt-get install -y ./$name" >"$work/install.log" 2>&1 || {
    tail -n 40 "$work/install.log" >&2
    fail "apt-get install ./$name failed (the last lines above)"
}
newly=$(grep -E '^[0-9]+ upgraded, [0-9]+ newly installed' "$work/install.log" || true)
pulled=$(awk '/^The following NEW packages will be installed:/ { on = 1; next }
              on && /^  / { print; next } on { exit }' "$work/install.log" | wc -w)
step "installed: $newly ($pulled new packages: vardeo and its dependencies)"
[ "$pulled" -gt 1 ] || fail "apt-get installed no dependencies: $(cat "$work/install.log")"
grep -E '^(vardeo|cups-setup)' "$work/install.log" | indent || true
in_root dpkg-query -W -f '${Status}\n' vardeo | grep -qx "install ok installed" ||
    fail "vardeo is not installed after apt-get install"

step "installing the tools of this check in the root: man-db, poppler-utils (pdfsig)"
in_root apt-get install -y -q --no-install-recommends man-db poppler-utils >"$work/tools.log" 2>&1 || {
    tail -n 20 "$work/tools.log" >&2
    fail "could not install man-db and poppler-utils"
}

step "man vardeo | head"
page=$(in_root sh -c 'MANWIDTH=80 man vardeo 2>&1 | head -n 8')
indent <<<"$page"
grep -q "vardeo" <<<"$page" && ! grep -qi "no manual entry" <<<"$page" ||
    fail "man vardeo shows no page"

# The root's own scheduler: on its socket only, so that no TCP port of this
# machine is taken or answered.
conf=$root/etc/cups/cupsd.conf
[ -f "$conf" ] || fail "the package did not bring CUPS: no /etc/cups/cupsd.conf"
sed -i -E 's/^(Listen|Port)[[:space:]]+(localhost:|\*:|0\.0\.0\.0:|\[::1\]:)?[0-9]+[[:space:]]*$/# & (left out by check-deb-install)/' "$conf"
grep -q '^Listen /run/cups/cups.sock' "$conf" || echo "Listen /run/cups/cups.sock" >>"$conf"
step "starting the root's cupsd -f"
mkdir -p "$root/run/cups"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    /usr/sbin/cupsd -f >"$work/cupsd.log" 2>&1 &
pids+=($!)
cupsd_pid=$!
for _ in $(seq 100); do
    [ "$(in_root lpstat -r 2>/dev/null)" = "scheduler is running" ] && break
    kill -0 "$cupsd_pid" 2>/dev/null || fail "cupsd stopped: $(cat "$work/cupsd.log")"
    sleep 0.1
done
[ "$(in_root lpstat -r 2>/dev/null)" = "scheduler is running" ] || fail "cupsd does not answer"
step "cupsd runs (process $cupsd_pid)"

step "the installed setup again, with CUPS up: /usr/libexec/vardeo/vardeo-cups-setup"
out=$(in_root /usr/libexec/vardeo/vardeo-cups-setup 2>&1) || fail "vardeo-cups-setup failed: $out"
indent <<<"$out"
out=$(in_root lpstat -p Vardeo -v Vardeo 2>&1) || fail "no queue Vardeo after the setup: $out"
indent <<<"$out"

user=tester
home=/home/$user
saved=$home/Signed
step "user $user: a certificate, settings (SaveDir $saved)"
in_root useradd -m -s /bin/sh "$user"
as_user() {
    chroot "$root" /usr/bin/setpriv --reuid="$user" --regid="$user" --init-groups \
        /usr/bin/env -i PATH=/usr/bin:/bin HOME="$home" USER="$user" LOGNAME="$user" \
        LANG=C.UTF-8 "$@"
}
as_user mkdir -p "$saved"
out=$(as_user vardeo cert new "Tester" 2>&1) || fail "vardeo cert new: $out"
indent <<<"$out"
out=$(as_user vardeo settings set CertificateName Tester 2>&1 &&
    as_user vardeo settings set SendEmail 1 2>&1 &&
    as_user vardeo settings set SaveDir "$saved" 2>&1 &&
    as_user vardeo settings list 2>&1) || fail "vardeo settings: $out"
indent <<<"$out"

step "starting $user's vardmonitor -noicon (QT_QPA_PLATFORM=offscreen)"
socket=$(as_user vardeo paths | awk '$1 == "monitor" && $2 == "socket" { print $3 }')
# exec, so that $! is the monitor itself and not a subshell running as_user.
(exec chroot "$root" /usr/bin/setpriv --reuid="$user" --regid="$user" --init-groups \
    /usr/bin/env -i PATH=/usr/bin:/bin HOME="$home" USER="$user" LOGNAME="$user" \
    LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen vardmonitor -noicon) >"$work/vardmonitor.log" 2>&1 &
pids+=($!)
monitor_pid=$!
for _ in $(seq 100); do
    [ -S "$root$socket" ] && break
    kill -0 "$monitor_pid" 2>/dev/null || fail "vardmonitor stopped: $(cat "$work/vardmonitor.log")"
    sleep 0.1
done
[ -S "$root$socket" ] || fail "vardmonitor made no socket $socket: $(cat "$work/vardmonitor.log")"
step "vardmonitor runs (process $monitor_pid, socket $socket)"

cat >"$root$home/page.ps" <<'PS'
%!PS-Adobe-3.0
%%Pages: 1
%%EndComments
%%Page: 1 1
/Helvetica findfont 24 scalefont setfont
72 720 moveto (Printed with lp -d Vardeo) show
72 690 moveto (on a clean Debian) show
showpage
%%EOF
PS
chmod 0644 "$root$home/page.ps"
step "lp -d Vardeo $home/page.ps as $user"
out=$(as_user lp -d Vardeo "$home/page.ps" 2>&1) || fail "lp -d Vardeo: $out"
indent <<<"$out"

document=$saved/1.pdf
for _ in $(seq 240); do
    [ -s "$root$document" ] && break
    sleep 0.5
done
if [ ! -s "$root$document" ]; then
    echo "--- lpstat -l -o" >&2
    in_root lpstat -l -o >&2 || true
    echo "--- error_log (last lines)" >&2
    tail -n 30 "$root/var/log/cups/error_log" >&2 || true
    echo "--- vardmonitor" >&2
    cat "$work/vardmonitor.log" >&2
    fail "no signed document $document within 120 s"
fi
# The job is done for CUPS too: not held, not stopped, no longer queued.
for _ in $(seq 100); do
    [ -z "$(in_root lpstat -o Vardeo 2>/dev/null)" ] && break
    sleep 0.2
done
out=$(in_root lpstat -o Vardeo 2>&1)
[ -z "$out" ] || fail "the job is still queued after its document arrived: $out"
in_root lpstat -W completed -o Vardeo | indent
# A conversion whose filter is missing is a dependency the package lacks.
missing=$(grep -sE 'Filter .* not found' "$root/var/log/cups/error_log" | sort -u || true)
[ -z "$missing" ] || fail "the scheduler misses filters (a missing dependency): $missing"
in_root ls -l "$saved" | indent
sed 's/^/    vardmonitor: /' "$work/vardmonitor.log"

step "pdfsig $document"
verdict=$(in_root pdfsig "$document" 2>&1) || true
indent <<<"$verdict"
grep -q "Signature Validation: Signature is Valid" <<<"$verdict" ||
    fail "pdfsig does not call the signature of $document valid"

kill "$monitor_pid"
wait "$monitor_pid" 2>/dev/null || true
pids=("$cupsd_pid")

step "apt-get remove -y vardeo"
in_root apt-get remove -y vardeo >"$work/remove.log" 2>&1 || {
    tail -n 20 "$work/remove.log" >&2
    fail "apt-get remove vardeo failed"
}
grep -E '^(vardeo|cups-setup)' "$work/remove.log" | indent || true
printers=$(in_root lpstat -p 2>&1 || true)
say "    lpstat -p: ${printers:-(no printers)}"
grep -q Vardeo <<<"$printers" && fail "the queue Vardeo is still there after the removal"
grep -q '^# BEGIN vardeo' "$conf" && fail "the policy vardeo is still in cupsd.conf"
[ -s "$root$document" ] || fail "the user's document $document is gone"
store=$(as_user sh -c 'echo "${XDG_DATA_HOME:-$HOME/.local/share}/vardeo/certstore"')
[ -d "$root$store" ] && [ -n "$(ls -A "$root$store")" ] ||
    fail "the user's certificate store $store is gone or empty"
step "the queue and the policy are gone; $document and $store remain"

# As on a desktop, where CUPS runs when the package is installed: the
# installation itself makes the queue.
step "apt-get install -y ./$name again, with CUPS running"
in_root sh -c "cd /tmp && apt-get install -y ./$name" >"$work/reinstall.log" 2>&1 || {
    tail -n 40 "$work/reinstall.log" >&2
    fail "apt-get install ./$name with CUPS running failed (the last lines above)"
}
grep -E '^(vardeo|cups-setup)' "$work/reinstall.log" | indent || true
out=$(in_root lpstat -p Vardeo 2>&1) || fail "installed with CUPS running, there is no queue Vardeo: $out"
indent <<<"$out"

step "apt-get purge -y vardeo"
in_root apt-get purge -y vardeo >"$work/purge.log" 2>&1 || {
    tail -n 20 "$work/purge.log" >&2
    fail "apt-get purge vardeo failed"
}
grep -E '^(vardeo|cups-setup)' "$work/purge.log" | indent || true
in_root lpstat -p Vardeo >/dev/null 2>&1 && fail "the queue Vardeo is still there after the purge"
[ ! -e "$root/var/lib/vardeo" ] || fail "/var/lib/vardeo is still there after the purge"
[ -s "$root$document" ] && [ -n "$(ls -A "$root$store")" ] ||
    fail "the purge took the user's document or certificates"
step "purged: the queue and /var/lib/vardeo are gone; the user's document and certificates remain"

step "passed: installed with its dependencies, printed and signed, removed"
