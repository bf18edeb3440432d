#!/usr/bin/env bash
# check-install.sh BUILD BINDIR LIBDIR SERVERBIN PPDDIR DATADIR MANDIR AUTOSTART UNITS LIBEXEC
# Installs BUILD into a temporary DESTDIR (the directories are the configured
# absolute ones) and checks what arrived. One line per fault; exit 1 on any.
set -euo pipefail
build=$1 bindir=$2 libdir=$3 serverbin=$4 ppddir=$5 datadir=$6 mandir=$7 autostart=$8 units=$9
libexec=${10}

dest=$(mktemp -d "${TMPDIR:-/tmp}/vardeo-install.XXXXXX")
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" >"$dest.log" 2>&1 || {
    cat "$dest.log" >&2
    rm -f "$dest.log"
    echo "cmake --install failed" >&2
    exit 1
}
rm -f "$dest.log"

faults=0
fault() {
    echo "FAULT: $*" >&2
    faults=$((faults + 1))
}

# path mode: every file that must be there, with its mode.
expected=$(
    cat <<LIST
$bindir/vardeo 755
$bindir/vardmonitor 755
$libdir/libvardplatform.so 644
$libdir/libvardprinter.so 644
$libdir/libvardport.so 644
$libdir/libvardportdialogs.so 644
$libdir/libvardwinspool.so 644
$libdir/libvardmapi.so 644
$libdir/libvardcupsspool.so 644
$serverbin/filter/rastertovardeo 755
$serverbin/backend/vardeo 700
$ppddir/vardeo.ppd 644
$datadir/icons/hicolor/scalable/apps/vardeo.svg 644
$datadir/icons/hicolor/48x48/apps/vardeo.png 644
$datadir/icons/hicolor/128x128/apps/vardeo.png 644
$datadir/applications/vardeo.desktop 644
$autostart/vardmonitor.desktop 644
$units/vardmonitor.service 644
$mandir/man1/vardeo.1 644
$mandir/man1/vardmonitor.1 644
$libexec/cups-setup.sh 755
$libexec/vardeo-cups-setup 755
LIST
)

while read -r path mode; do
    if [ ! -f "$dest$path" ]; then
        fault "missing: $path"
    elif [ "$(stat -c %a "$dest$path")" != "$mode" ]; then
        fault "$path has mode $(stat -c %a "$dest$path"), not $mode"
    fi
done <<<"$expected"

# Nothing else, and nothing anyone may change or that runs as its owner.
extra=$(comm -13 <(awk '{ print $1 }' <<<"$expected" | sort) \
    <(cd "$dest" && find . \( -type f -o -type l \) | sed 's/^\.//' | sort))
[ -z "$extra" ] || fault "installed but not expected: $extra"
writable=$(find "$dest" -perm -o+w ! -type l)
[ -z "$writable" ] || fault "world-writable: $writable"
setid=$(find "$dest" -perm /6000)
[ -z "$setid" ] || fault "set-id: $setid"

# Every ELF file finds the private libraries relative to itself, never in
# the build tree, and its libraries resolve inside the installed tree.
while read -r path _; do
    file=$dest$path
    if [ ! -f "$file" ] || [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" != '177ELF' ]; then
        continue
    fi
    runpath=$(readelf -d "$file" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    # shellcheck disable=SC2016 # $ORIGIN is the loader's own word, not a variable
    case "$runpath" in
    '$ORIGIN'*) ;;
    *) fault "$path: RUNPATH '$runpath' is not relative to \$ORIGIN" ;;
    esac
    [[ $runpath != *"$build"* ]] || fault "$path: RUNPATH names the build tree"
    here=$(dirname "$file")
    [ -f "${runpath/\$ORIGIN/$here}/libvardplatform.so" ] || [ "$path" = "$libdir/libvardplatform.so" ] ||
        fault "$path: RUNPATH '$runpath' does not lead to the private libraries"
    if ldd "$file" | grep -q 'not found'; then
        fault "$path: unresolved libraries: $(ldd "$file" | grep 'not found' | tr -d '\t')"
    fi
    if ldd "$file" | grep 'libvard' | grep -v -q "$dest"; then
        fault "$path: loads a Vardeo library from outside the installed tree"
    fi
done <<<"$expected"

# The installed programs run from where they are.
version=$(env -u LD_LIBRARY_PATH "$dest$bindir/vardeo" --version 2>&1) ||
    fault "installed vardeo --version failed: $version"
[[ $version == "vardeo "* ]] || fault "installed vardeo --version says: $version"
help=$(env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    "$dest$bindir/vardmonitor" --help 2>&1) || fault "installed vardmonitor --help failed: $help"
[[ $help == "usage: vardmonitor"* ]] || fault "installed vardmonitor --help says: $help"

# The entries are valid, the unit starts the installed program, the manual
# pages format without a warning.
if command -v desktop-file-validate >/dev/null; then
    for entry in "$dest$datadir/applications/vardeo.desktop" "$dest$autostart/vardmonitor.desktop"; do
        problems=$(desktop-file-validate "$entry" 2>&1) || fault "$entry: $problems"
    done
else
    echo "desktop-file-validate is not installed: the entries are not validated"
fi
grep -qx "ExecStart=$bindir/vardmonitor -noicon" "$dest$units/vardmonitor.service" ||
    fault "the user unit does not start $bindir/vardmonitor -noicon"
grep -qx "Exec=$bindir/vardmonitor --settings" "$dest$datadir/applications/vardeo.desktop" ||
    fault "the menu entry does not open the settings"
setup=$(sh "$dest$libexec/vardeo-cups-setup" --bogus 2>&1) && fault "the CUPS setup took --bogus"
[[ $setup == "cups-setup: unknown option --bogus"* ]] ||
    fault "the installed CUPS setup does not run its script: $setup"
grep -qx "VARDEO_PROGRAM='$bindir/vardeo'" "$dest$libexec/vardeo-cups-setup" ||
    fault "the installed CUPS setup does not name $bindir/vardeo"
if command -v groff >/dev/null; then
    for page in "$dest$mandir"/man1/*.1; do
        warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1)
        [ -z "$warnings" ] || fault "$page: $warnings"
    done
fi

if [ "$faults" -ne 0 ]; then
    echo "$faults fault(s) in the installed tree" >&2
    exit 1
fi
echo "installed tree checked: $(wc -l <<<"$expected") files"
