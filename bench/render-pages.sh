#!/usr/bin/env bash
# Whole-process timing of `vardeo render` on A4 pages at 300 dpi read from
# PNM (as Ghostscript hands them to the render host), side by side in one
# hyperfine run with
#   bare        bare_encode: libjpeg-turbo (colour) or libtiff's Group 4
#               (bilevel) alone on the same rows, writing the encoded pages
#               one after another: the floor for any encoder of these pages;
#   gs          Ghostscript's pdfwrite from the same PPMs (colour only, JPEG
#               at quality 70 too, through viewpbm.ps): a peer.
# vardeo runs single-threaded (VARDEO_PAGE_PIPELINE=0) and, for ten pages,
# with its page pipeline (=1). Four sets: one colour page, ten colour pages,
# one bilevel page, ten bilevel pages. Then peak memory (GNU time's maximum
# resident set) of vardeo for ten colour pages, in page bitmaps of 26.1 MB,
# whole and beyond a one-pixel page's.
#
# Goals: vardeo at most 1.25 times bare for one page and for ten pages
# single-threaded, below 1.0 in wall time with the pipeline on two cores,
# peak memory at most 1.5 page bitmaps single-threaded.
#
# On a shared machine the paired runs after the tables (PAIRS=n pairs, each
# command right after the bare encoder) are the steadier figures.
#
#   bench/render-pages.sh [BUILD_DIR]   (default: build; RUNS=n, WARMUP=n for hyperfine)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-20}
warmup=${WARMUP:-3}
vardeo="$PWD/$build/bin/vardeo"
bare="$PWD/$build/bin/bare_encode"
data="$PWD/$build/bench/data"
for tool in "$vardeo" "$bare"; do
    [ -x "$tool" ] || { echo "render-pages: build $tool first" >&2; exit 1; }
done
for file in page.ppm pages.ppm page.pbm pages.pbm; do
    [ -s "$data/$file" ] || { echo "render-pages: $data/$file is missing (build bench_pages)" >&2; exit 1; }
done
for tool in hyperfine gs python3; do
    command -v "$tool" >/dev/null || { echo "render-pages: $tool is not installed" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "render-pages: GNU time (/usr/bin/time) is not installed" >&2; exit 1; }
viewpbm=$(ls /usr/share/ghostscript/*/lib/viewpbm.ps 2>/dev/null | head -n 1 || true)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VARDEO_HOME="$work/home" TMPDIR="$work/tmp"
mkdir -p "$VARDEO_HOME" "$TMPDIR"

echo "machine: $(nproc) processors, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

run_set() { # NAME INPUT COLOUR PIPELINED
    local name=$1 input=$2 colour=$3 pipelined=$4
    local flag=""
    [ "$colour" = 1 ] && flag="--color"
    local commands=(
        -n bare "'$bare' '$input' '$work/bare.out'"
        -n vardeo "env VARDEO_PAGE_PIPELINE=0 '$vardeo' render $flag '$input' '$work/vardeo.pdf'"
    )
    if [ "$pipelined" = 1 ]; then
        commands+=(-n vardeo-pipelined
            "env VARDEO_PAGE_PIPELINE=1 '$vardeo' render $flag '$input' '$work/pipelined.pdf'")
    fi
    if [ "$colour" = 1 ] && [ -n "$viewpbm" ]; then
        commands+=(-n gs "gs -q -dSAFER --permit-file-read='$(dirname "$input")/' -dNOPAUSE -dBATCH \
-sDEVICE=pdfwrite -dAutoFilterColorImages=false -dColorImageFilter=/DCTEncode \
-dDownsampleColorImages=false -dJPEGQ=70 -sOutputFile='$work/gs.pdf' '$viewpbm' \
-c '($input) viewpbm'")
    fi
    echo "== $name"
    hyperfine --style basic --warmup "$warmup" --runs "$runs" \
        --export-markdown "$work/$name.md" --export-json "$work/$name.json" \
        "${commands[@]}" >/dev/null
    cat "$work/$name.md"
    python3 - "$work/$name.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
b = results["bare"]
for name, r in results.items():
    if name == "bare":
        continue
    print(f"{name} / bare: mean {r['mean'] / b['mean']:.2f}, median {r['median'] / b['median']:.2f}, "
          f"user+system {(r['user'] + r['system']) / (b['user'] + b['system']):.2f}")
PY
    echo
}

run_set "one colour page" "$data/page.ppm" 1 0
run_set "ten colour pages" "$data/pages.ppm" 1 1
run_set "one bilevel page" "$data/page.pbm" 0 0
run_set "ten bilevel pages" "$data/pages.pbm" 0 1

# Paired runs: each command right after the bare encoder, in turn, so that a
# busy spell of a shared machine falls on both sides of a pair alike; the
# median of the pairs' ratios of wall time and of processor time.
paired() { # NAME INPUT FLAG
    python3 - "$PAIRS" "$bare" "$vardeo" "$2" "$3" "$work" "$1" <<'PY'
import os, resource, statistics, subprocess, sys, time
pairs, bare, vardeo, src, flag, work, name = sys.argv[1:]
def run(cmd, env=None):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(cmd, check=True, env=env, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
flags = [flag] if flag else []
for pipeline in ("0", "1"):
    env = dict(os.environ, VARDEO_PAGE_PIPELINE=pipeline)
    walls, cpus = [], []
    for _ in range(int(pairs)):
        b = run([bare, src, f"{work}/bare.out"])
        v = run([vardeo, "render", *flags, src, f"{work}/v.pdf"], env)
        walls.append(v[0] / b[0])
        cpus.append(v[1] / b[1])
    print(f"{name}, pipeline {pipeline}: median of {pairs} pairs: wall {statistics.median(walls):.2f}, "
          f"processor time {statistics.median(cpus):.2f}")
PY
}
echo "== paired with the bare encoder"
PAIRS=${PAIRS:-30}
paired "one colour page" "$data/page.ppm" --color
paired "ten colour pages" "$data/pages.ppm" --color
paired "one bilevel page" "$data/page.pbm" ""
paired "ten bilevel pages" "$data/pages.pbm" ""
echo

# Peak memory: the largest resident set of the whole process, and what one
# 2480 x 3508 colour page adds beyond a process that renders a single pixel.
printf 'P6\n1 1\n255\n\377\377\377' >"$work/pixel.ppm"
peak() { /usr/bin/time -f %M env "$@" 2>&1 >/dev/null | tail -n 1; }
base=$(peak VARDEO_PAGE_PIPELINE=0 "$vardeo" render --color "$work/pixel.ppm" "$work/m.pdf")
echo "== peak memory, ten colour pages (page bitmap: 26.1 MB; a one-pixel job: $base KB)"
for pipeline in 0 1; do
    kb=$(peak VARDEO_PAGE_PIPELINE=$pipeline "$vardeo" render --color "$data/pages.ppm" "$work/m.pdf")
    python3 -c "
bitmap = 2480 * 3 * 3508 / 1e3
print(f'pipeline $pipeline: $kb KB = {$kb / bitmap:.2f} page bitmaps, {($kb - $base) / bitmap:.2f} beyond the one-pixel job')"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
