#!/usr/bin/env bash
# Inspects a built vardeo_*.deb without installing it: the files it holds and
# their owners and modes (the CUPS backend 0700 root, nothing world-writable
# or set-id), the manual pages and entries, runtime dependencies only, that
# the unpacked programs run, and lintian's verdict (no errors) when lintian is
# installed. One line per fault; exit 1 on any.
#
#   scripts/check-deb.sh dist/vardeo_0.1.0_amd64.deb
set -euo pipefail
deb=${1:?usage: scripts/check-deb.sh PACKAGE.deb}
[ -f "$deb" ] || {
    echo "check-deb: $deb: no such file" >&2
    exit 1
}

faults=0
fault() {
    echo "check-deb: FAULT: $*" >&2
    faults=$((faults + 1))
}

# "MODE OWNER PATH" for every entry.
listing=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }')
entry() { awk -v p="./$1" '$3 == p { print $1, $2 }' <<<"$listing"; }

expect() { # path mode owner
    local found
    found=$(entry "$1")
    [ -n "$found" ] || {
        fault "missing: /$1"
        return
    }
    [ "$found" = "$2 $3" ] || fault "/$1 is '$found', not '$2 $3'"
}
expect usr/lib/cups/backend/vardeo -rwx------ root/root
expect usr/lib/cups/filter/rastertovardeo -rwxr-xr-x root/root
expect usr/bin/vardeo -rwxr-xr-x root/root
expect usr/bin/vardmonitor -rwxr-xr-x root/root
expect usr/share/man/man1/vardeo.1.gz -rw-r--r-- root/root
expect usr/share/man/man1/vardmonitor.1.gz -rw-r--r-- root/root
expect usr/share/ppd/vardeo/vardeo.ppd -rw-r--r-- root/root
expect usr/share/applications/vardeo.desktop -rw-r--r-- root/root
expect etc/xdg/autostart/vardmonitor.desktop -rw-r--r-- root/root
expect usr/lib/systemd/user/vardmonitor.service -rw-r--r-- root/root
expect usr/share/icons/hicolor/scalable/apps/vardeo.svg -rw-r--r-- root/root
expect usr/share/icons/hicolor/48x48/apps/vardeo.png -rw-r--r-- root/root
expect usr/share/icons/hicolor/128x128/apps/vardeo.png -rw-r--r-- root/root
expect usr/libexec/vardeo/vardeo-cups-setup -rwxr-xr-x root/root
for lib in platform printer port portdialogs winspool mapi cupsspool; do
    grep -q "/vardeo/libvard$lib\.so$" <<<"$listing" || fault "missing: libvard$lib.so"
done

others=$(awk '$2 != "root/root" { print $3 }' <<<"$listing")
[ -z "$others" ] || fault "not owned by root: $others"
writable=$(awk 'substr($1, 1, 1) != "l" && substr($1, 9, 1) == "w" { print $3 }' <<<"$listing")
[ -z "$writable" ] || fault "world-writable: $writable"
setid=$(awk '$1 ~ /^...[sS]/ || $1 ~ /^......[sS]/ { print $3 }' <<<"$listing")
[ -z "$setid" ] || fault "set-id: $setid"

# Runtime dependencies only.
depends=$(dpkg-deb -f "$deb" Depends)
for tool in gcc g++ clang cmake ninja-build libgtest-dev googletest libbenchmark-dev qpdf \
    poppler-utils xvfb lintian debhelper; do
    [[ ", $depends," != *", $tool"[\ ,]* ]] || fault "depends on the build or test tool $tool"
done
[[ $depends == *cups-daemon* ]] || fault "does not depend on CUPS: $depends"

# The programs run from the unpacked tree (their RUNPATH is relative).
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/vardeo-deb-check.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
version=$(env -u LD_LIBRARY_PATH "$unpacked/usr/bin/vardeo" --version 2>&1) ||
    fault "the packaged vardeo --version failed: $version"
help=$(env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY "$unpacked/usr/bin/vardmonitor" --help 2>&1) ||
    fault "the packaged vardmonitor --help failed: $help"
zcat "$unpacked/usr/share/man/man1/vardeo.1.gz" | grep -q '^\.TH VARDEO 1' ||
    fault "vardeo.1.gz is not the manual page"

if command -v lintian >/dev/null; then
    # Lintian refuses to run as root unless told it may.
    if ! report=$(lintian --allow-root --fail-on error "$deb" 2>&1); then
        fault "lintian found errors:
$report"
    else
        [ -z "$report" ] || echo "check-deb: lintian (no errors):
$report"
    fi
else
    echo "check-deb: lintian is not installed: the package is not linted"
fi

if [ "$faults" -ne 0 ]; then
    echo "check-deb: $faults fault(s) in $deb" >&2
    exit 1
fi
echo "check-deb: $deb: $(wc -l <<<"$listing") entries checked"
