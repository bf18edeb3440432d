#!/usr/bin/env bash
# Whole-process timing of `vardeo sign` on job files of 1 MB and 50 MB, and
# on the 50 MB file rewritten by qpdf with a cross-reference stream and
# object streams (its images left as they are), side by side with
#   floor       sha1sum of the file plus one RSA-2048 signature of a digest by
#               openssl: what any signer of the whole file must at least do;
#   openssl     `openssl dgst -sha1 -sign` of the whole file in one process: the
#               same floor hashed with OpenSSL's SHA-1, as ours is (sha1sum is
#               slower than it on CPUs with SHA instructions);
#   podofosign  a general PDF tool that signs in place with an incremental
#               update (SHA-1 here too).
# Each run signs a fresh copy of the job file (hyperfine --prepare), so every
# tool appends to the same bytes. Before timing, the results are checked:
# pdfsig must judge the file signed by `vardeo sign` valid over the whole file.
# The goal: vardeo at most 1.2 times the floor.
#
#   bench/sign-jobs.sh [BUILD_DIR]     (default: build; RUNS=n for hyperfine)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-20}
vardeo="$PWD/$build/bin/vardeo"
make_job="$PWD/$build/bin/make_job_pdf"
for tool in "$vardeo" "$make_job"; do
    [ -x "$tool" ] || { echo "sign-jobs: build $tool first" >&2; exit 1; }
done
for tool in hyperfine sha1sum openssl pdfsig; do
    command -v "$tool" >/dev/null || { echo "sign-jobs: $tool is not installed" >&2; exit 1; }
done
have_podofo=0
command -v podofosign >/dev/null && have_podofo=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VARDEO_HOME="$work/home" TMPDIR="$work/tmp"
mkdir -p "$VARDEO_HOME" "$TMPDIR"

"$vardeo" cert new Bench >/dev/null
store=$("$vardeo" paths | sed -n 's/^certificate store *//p')
key=$(ls "$store"/*.key)
openssl x509 -inform DER -in "${key%.key}.crt" -out "$work/cert.pem"

command -v qpdf >/dev/null || { echo "sign-jobs: qpdf is not installed" >&2; exit 1; }
for spec in 1MB:1048576 50MB:52428800 50MB-xrefstream:52428800; do
    name=${spec%%:*}
    bytes=${spec#*:}
    job="$work/job-$name.pdf"
    copy="$work/work.pdf"
    "$make_job" "$job" "$bytes"
    if [ "${name#*-}" = xrefstream ]; then
        qpdf --object-streams=generate --compress-streams=n "$job" "$job.qpdf"
        mv "$job.qpdf" "$job"
        grep -aq "/Type /XRef" "$job" ||
            { echo "sign-jobs: qpdf wrote no cross-reference stream" >&2; exit 1; }
    fi

    cp "$job" "$copy"
    "$vardeo" sign --cert Bench "$copy" >/dev/null
    pdfsig "$copy" | grep -q "Signature is Valid." ||
        { echo "sign-jobs: pdfsig does not accept the signed $name file" >&2; exit 1; }
    pdfsig "$copy" | grep -q "Total document signed" ||
        { echo "sign-jobs: the signature does not cover the whole $name file" >&2; exit 1; }

    commands=(
        -n floor "sha1sum '$copy' | cut -c1-40 > '$work/digest' && openssl dgst -sha1 -sign '$key' -out '$work/digest.sig' '$work/digest'"
        -n openssl "openssl dgst -sha1 -sign '$key' -out '$work/digest.sig' '$copy'"
        -n vardeo "'$vardeo' sign --cert Bench '$copy'"
    )
    if [ "$have_podofo" = 1 ]; then
        commands+=(-n podofosign "podofosign -in '$copy' -cert '$work/cert.pem' -pkey '$key' -digest sha1 >/dev/null")
    fi
    echo "== $name job file ($(stat -c %s "$job") bytes)"
    hyperfine --style basic --warmup 3 --runs "$runs" --prepare "cp '$job' '$copy'" \
        --export-markdown "$work/$name.md" --export-json "$work/$name.json" \
        "${commands[@]}" >/dev/null
    cat "$work/$name.md"
    python3 - "$work/$name.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
v = results["vardeo"]
for floor in ("floor", "openssl"):
    f = results[floor]
    print(f"vardeo / {floor}: mean {v['mean'] / f['mean']:.2f}, median {v['median'] / f['median']:.2f}, "
          f"user+system {(v['user'] + v['system']) / (f['user'] + f['system']):.2f}")
PY
    echo
done
