#!/bin/bash
# Applying, natively, beside xdelta3 -d on the same pairs: after a run of
# bench/diff_bench.sh (whose patches stay in bench/.cache/work), times the
# patcher's path on each pair's shipped chunk (diff_bench_tool papply:
# chunk_open and apply_diff, decoding the chunk on the fly) against
# `xdelta3 -d` of xdelta3's `-9 -S lzma` patch and of its `-S none` patch.
# Each of the three runs RUNS times (default 7), taking turns so that a
# change of the machine's load falls on all three alike; the fastest and
# the median run are shown, in milliseconds of wall clock. Every output is
# compared with the new file byte for byte; a mismatch stops the run.
#
#   bash bench/apply_speed.sh                  the pairs diff_bench.sh ran
#   RUNS=11 bash bench/apply_speed.sh go-exe-ia32
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
cache=$here/.cache
work=$cache/work
tool=${WYX_BUILD:-$root/build}/bench-release/bench/diff_bench_tool
runs=${RUNS:-7}
[ -x "$tool" ] || { echo "apply_speed: no $tool: run bench/diff_bench.sh first" >&2; exit 1; }

pairs=("$@")
[ ${#pairs[@]} -gt 0 ] || pairs=(go-exe-ia32 7za-exe-ia32 msvc-dll-ia32 elf-x64 js-large po-catalogue dll-100mb dll-94mb unrelated)
# ms CMD...: runs CMD quietly, prints its wall milliseconds.
ms() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "FAILED: $*" >&2; exit 1; }
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}
same() { cmp -s "$1" "$2" || { echo "MISMATCH: $3 rebuilt $2 wrongly" >&2; exit 1; }; }
# stats FILE: "fastest / median" of the numbers in FILE, one a line.
stats() { sort -n "$1" | awk '{ v[NR] = $1 } END { printf "%d / %d", v[1], v[int((NR + 1) / 2)] }'; }
fastest() { sort -n "$1" | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

load=$(cut -d' ' -f1-3 /proc/loadavg)
table="| pair | new bytes | ours ms (fastest / median) | xdelta3 -d lzma ms | xdelta3 -d none ms | ours / lzma | ours / none |
|---|---:|---:|---:|---:|---:|---:|"
for p in "${pairs[@]}"; do
    o=$cache/pairs/$p/old n=$cache/pairs/$p/new w=$work/$p
    for f in "$w.ours" "$w.xdlz" "$w.xdno"; do
        [ -f "$f" ] || { echo "apply_speed: no $f: run bench/diff_bench.sh $p first" >&2; exit 1; }
    done
    echo "== $p" >&2
    cat "$o" "$n" "$w.ours" "$w.xdlz" "$w.xdno" >/dev/null
    "$tool" papply "$o" "$w.ours" "$w.speed.out" >/dev/null
    same "$n" "$w.speed.out" ours
    xdelta3 -d -f -s "$o" "$w.xdlz" "$w.speed.out"
    same "$n" "$w.speed.out" "xdelta3 -d (lzma)"
    xdelta3 -d -f -s "$o" "$w.xdno" "$w.speed.out"
    same "$n" "$w.speed.out" "xdelta3 -d (none)"
    : >"$w.speed.ours"; : >"$w.speed.lzma"; : >"$w.speed.none"
    for _ in $(seq "$runs"); do
        ms "$tool" papply "$o" "$w.ours" "$w.speed.out" >>"$w.speed.ours"
        ms xdelta3 -d -f -s "$o" "$w.xdlz" "$w.speed.out" >>"$w.speed.lzma"
        ms xdelta3 -d -f -s "$o" "$w.xdno" "$w.speed.out" >>"$w.speed.none"
    done
    ours=$(fastest "$w.speed.ours")
    table+="
| $p | $(stat -c %s "$n") | $(stats "$w.speed.ours") | $(stats "$w.speed.lzma") | $(stats "$w.speed.none") | $(ratio "$ours" "$(fastest "$w.speed.lzma")") | $(ratio "$ours" "$(fastest "$w.speed.none")") |"
    rm -f "$w.speed.out" "$w.speed.ours" "$w.speed.lzma" "$w.speed.none"
done
echo "Applying natively, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load at the start $load, $runs runs each, ratios of the fastest runs"
echo
echo "$table"
