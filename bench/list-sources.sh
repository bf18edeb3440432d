#!/usr/bin/env bash
# Whole-process timing of `vardeo cert list` with every kind of source
# present: five certificates in Vardeo's own store, an NSS database with one
# signing certificate, and a SoftHSM2 token with an RSA and an EC key and their
# certificates, all made fresh in a temporary directory (nothing of the user's
# or the machine's is read). Side by side: the same listing with the own store
# only, and `pkcs11-tool --list-objects` reading the token alone.
# The goal: listing all sources takes under 200 ms.
#
#   bench/list-sources.sh [BUILD_DIR]     (default: build; RUNS=n for hyperfine)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-30}
vardeo="$PWD/$build/bin/vardeo"
module=/usr/lib/softhsm/libsofthsm2.so
[ -x "$vardeo" ] || { echo "list-sources: build $vardeo first" >&2; exit 1; }
for tool in hyperfine softhsm2-util pkcs11-tool certutil pk12util openssl; do
    command -v "$tool" >/dev/null || { echo "list-sources: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VARDEO_HOME="$work/home" SOFTHSM2_CONF="$work/softhsm2.conf"
mkdir -p "$work/tokens" "$work/nssdb" "$VARDEO_HOME"
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' \
    "$work" >"$SOFTHSM2_CONF"
softhsm2-util --init-token --free --label "Bench Token" --pin 1234 --so-pin 5678 >/dev/null
id=1
for spec in rsa:2048 "ec -pkeyopt ec_paramgen_curve:P-256"; do
    # shellcheck disable=SC2086
    openssl req -x509 -newkey $spec -nodes -keyout "$work/k$id.pem" -out "$work/c$id.pem" \
        -subj "/CN=Bench Key $id" -days 30 2>/dev/null
    openssl x509 -in "$work/c$id.pem" -outform DER -out "$work/c$id.der"
    softhsm2-util --import "$work/k$id.pem" --token "Bench Token" --label "k$id" --id "0$id" \
        --pin 1234 >/dev/null
    pkcs11-tool --module "$module" --token-label "Bench Token" --login --pin 1234 \
        --write-object "$work/c$id.der" --type cert --id "0$id" >/dev/null
    id=$((id + 1))
done
certutil -N -d "sql:$work/nssdb" --empty-password
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/n.pem" -out "$work/n.crt" \
    -subj "/CN=Bench NSS" -days 30 2>/dev/null
openssl pkcs12 -export -in "$work/n.crt" -inkey "$work/n.pem" -out "$work/n.p12" -passout pass:pw
pk12util -i "$work/n.p12" -d "sql:$work/nssdb" -W pw >/dev/null
for n in 1 2 3 4 5; do "$vardeo" cert new "Bench Own $n" >/dev/null; done

all="VARDEO_NSS_DB=$work/nssdb VARDEO_PKCS11_MODULES=$module"
own="VARDEO_NSS_DB= VARDEO_PKCS11_MODULES="
count=$(env $all "$vardeo" cert list | wc -l)
[ "$count" -eq 8 ] || { echo "list-sources: expected 8 certificates, listed $count" >&2; exit 1; }
hyperfine -N --warmup 3 --runs "$runs" \
    -n "vardeo cert list (own store, NSS, token)" "env $all $vardeo cert list" \
    -n "vardeo cert list (own store only)" "env $own $vardeo cert list" \
    -n "pkcs11-tool --list-objects (token only)" \
    "pkcs11-tool --module $module --token-label 'Bench Token' --list-objects"
