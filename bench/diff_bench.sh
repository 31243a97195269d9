#!/bin/bash
# Difference-stream benchmark: our generator against xdelta3, bsdiff, zstd and
# the whole-file step on real release pairs (fetched by bench/fetch_pairs.sh).
#
#   bash bench/diff_bench.sh            all pairs
#   bash bench/diff_bench.sh go-exe-ia32 js-large   only these
#
# Downloads data (Debian and npm packages), so CI never runs it. Results go to
# bench/.cache/results.md and stdout. Every patch is applied and compared with
# the new file byte for byte; a mismatch stops the run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
cache=$here/.cache
work=$cache/work
mkdir -p "$work"

need=()
command -v xdelta3 >/dev/null || need+=(xdelta3)
command -v bsdiff >/dev/null || need+=(bsdiff)
command -v zstd >/dev/null || need+=(zstd)
[ -x /usr/bin/time ] || need+=(time)
[ -f /usr/include/libdeflate.h ] || need+=(libdeflate-dev)
[ -f /usr/include/bzlib.h ] || need+=(libbz2-dev)
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
if [ ${#need[@]} -gt 0 ]; then
    apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
fi

bash "$here/fetch_pairs.sh" >/dev/null

tool=$cache/diff_bench_tool
# Static, like the shipped builder: no shared-library pages in its peak memory.
g++ -static -std=c++17 -O2 -fno-exceptions -fno-rtti -pthread -o "$tool" \
    "$here/diff_bench_tool.cpp" "$root/builder/diff_generate.cpp" \
    "$root/builder/suffix_array.cpp" -lz -ldeflate -lbz2

# timed OUT_PREFIX CMD...: runs CMD, leaves "seconds peak_kb" in OUT_PREFIX.t
timed() {
    local out=$1
    shift
    /usr/bin/time -f "%e %M" -o "$out.t" "$@" > "$out.log" 2>&1 ||
        { echo "FAILED: $*" >&2; cat "$out.log" >&2; exit 1; }
}
secs() { cut -d' ' -f1 "$1.t"; }
mb() { awk '{printf "%.0f", $2 / 1024}' "$1.t"; }
same() { cmp -s "$1" "$2" || { echo "MISMATCH: $3 rebuilt $2 wrongly" >&2; exit 1; }; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

pairs=("$@")
[ ${#pairs[@]} -gt 0 ] || pairs=(go-exe-ia32 7za-exe-ia32 msvc-dll-ia32 elf-x64 js-large po-catalogue dll-100mb unrelated)

sizes="| pair | new bytes | ours | bsdiff conv. (best K) | xdelta3 -9 (lzma) | xdelta3 -9 -S djw | xdelta3 -9 -S none | bsdiff | zstd -22 | whole file |
|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
costs="| pair | ours create s / MB / apply s | xdelta3 lzma | xdelta3 djw | xdelta3 none | bsdiff | zstd | whole file |
|---|---|---|---|---|---|---|---|"
cell() { echo "$(secs "$1") / $(mb "$1") / $(secs "$2")"; }

for p in "${pairs[@]}"; do
    d=$cache/pairs/$p
    o=$d/old
    n=$d/new
    w=$work/$p
    echo "== $p ($(cat "$d/source"))" >&2

    timed "$w.ours" "$tool" make "$o" "$n" "$w.ours"
    timed "$w.ours.apply" "$tool" apply "$o" "$w.ours" "$w.ours.out"
    same "$n" "$w.ours.out" ours
    ours=$(($(stat -c %s "$w.ours") - 1))

    timed "$w.xdlz" xdelta3 -9 -e -f -s "$o" "$n" "$w.xdlz"
    timed "$w.xdlz.apply" xdelta3 -d -f -s "$o" "$w.xdlz" "$w.xdlz.out"
    same "$n" "$w.xdlz.out" xdelta3-lzma
    timed "$w.xdjw" xdelta3 -9 -S djw -e -f -s "$o" "$n" "$w.xdjw"
    timed "$w.xdjw.apply" xdelta3 -d -f -s "$o" "$w.xdjw" "$w.xdjw.out"
    same "$n" "$w.xdjw.out" xdelta3-djw
    timed "$w.xdno" xdelta3 -9 -S none -e -f -s "$o" "$n" "$w.xdno"
    timed "$w.xdno.apply" xdelta3 -d -f -s "$o" "$w.xdno" "$w.xdno.out"
    same "$n" "$w.xdno.out" xdelta3-none
    timed "$w.bsd" bsdiff "$o" "$n" "$w.bsd"
    timed "$w.bsd.apply" bspatch "$o" "$w.bsd.out" "$w.bsd"
    same "$n" "$w.bsd.out" bsdiff
    timed "$w.zst" zstd -q -f --patch-from="$o" --ultra -22 --long=31 "$n" -o "$w.zst"
    timed "$w.zst.apply" zstd -d -q -f --patch-from="$o" --long=31 "$w.zst" -o "$w.zst.out"
    same "$n" "$w.zst.out" zstd
    timed "$w.whole" "$tool" whole "$n" "$w.whole"
    timed "$w.whole.apply" "$tool" unwhole "$w.whole" "$w.whole.out"
    same "$n" "$w.whole.out" whole-file
    conv_line=$("$tool" bsdconv "$o" "$n" "$w.bsd")
    conv=${conv_line##*chunk=}
    k=$(echo "$conv_line" | sed 's/best_k=\([0-9]*\).*/\1/')

    xdlz=$(stat -c %s "$w.xdlz"); xdjw=$(stat -c %s "$w.xdjw"); xdno=$(stat -c %s "$w.xdno"); bsd=$(stat -c %s "$w.bsd")
    zst=$(stat -c %s "$w.zst"); whole=$(($(stat -c %s "$w.whole") - 1))
    nsize=$(stat -c %s "$n")
    r() { echo "$1 ($(ratio "$ours" "$1"))"; }
    sizes+="
| $p | $nsize | $ours ($(awk -v a="$ours" -v b="$nsize" 'BEGIN{printf "%.2f %%", 100*a/b}')) | $(r "$conv") K=$k | $(r "$xdlz") | $(r "$xdjw") | $(r "$xdno") | $(r "$bsd") | $(r "$zst") | $(r "$whole") |"
    costs+="
| $p | $(cell "$w.ours" "$w.ours.apply") | $(cell "$w.xdlz" "$w.xdlz.apply") | $(cell "$w.xdjw" "$w.xdjw.apply") | $(cell "$w.xdno" "$w.xdno.apply") | $(cell "$w.bsd" "$w.bsd.apply") | $(cell "$w.zst" "$w.zst.apply") | $(cell "$w.whole" "$w.whole.apply") |"
    rm -f "$w".*.out
done

{
    echo "Difference benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) x $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo)"
    echo
    echo "Patch bytes; in brackets ours / that peer (below 1 means ours is smaller). Ours: the stream stored or zlib-compressed (smaller of zlib -9 and libdeflate 12), whichever is smaller. bsdiff conv.: bsdiff's own alignment (from its control and diff blocks) in our format, copies shorter than K made literal, best K, compressed like ours. Whole file: the new file compressed like ours."
    echo
    echo "$sizes"
    echo
    echo "Create seconds / peak MB / apply seconds (wall clock, /usr/bin/time)."
    echo
    echo "$costs"
    echo
    echo "Pairs:"
    for p in "${pairs[@]}"; do echo "- $p: $(cat "$cache/pairs/$p/source")"; done
} | tee "$cache/results.md"
