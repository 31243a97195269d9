#!/bin/bash
# Shipped bytes of ours beside HDiffPatch on the benchmark's real pairs
# (bench/fetch_pairs.sh), with apply times:
#
#   bash bench/hdiffpatch_bench.sh                 all pairs
#   bash bench/hdiffpatch_bench.sh go-exe-ia32     only these
#
# HDiffPatch is built from its sources in ../shared/peers/ (their
# build-hdiffpatch.sh, into bench/.cache/hdiffpatch; nothing of it goes into
# the project). Ours is the stream of `wyxpack diff` packed into a chunk as
# `wyxpack build` stores one (diff_bench_tool pack: the smallest of stored,
# zlib and LZMA; its payload, output-size word included), applied by the
# patcher's own path (diff_bench_tool papply); HDiffPatch's patches are
# `hdiffz -m-6 -SD -c-lzma2-9-16m` (its smallest) and `-c-zlib-9`, applied
# by hpatchz. Apply seconds are the fastest of three runs, beside
# `xdelta3 -d` of `xdelta3 -9 -S lzma`'s patch. Every result is compared
# with the new file byte for byte; a mismatch stops the run. Results go to
# bench/.cache/hdiffpatch_results.md and stdout.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
cache=$here/.cache
work=$cache/work-hdiff
mkdir -p "$work"
. "$here/peers.sh"
. "$root/scripts/quiet_build.sh"
install_peers
bash "$here/fetch_pairs.sh" >/dev/null
peers=${PEERS:-$root/../shared/peers}
bash "$peers/build-hdiffpatch.sh" "$cache/hdiffpatch" >/dev/null
hdiffz=$cache/hdiffpatch/hdiffz hpatchz=$cache/hdiffpatch/hpatchz

bench_release "$root"

secs() { cut -d' ' -f1 "$1.t"; }
same() { cmp -s "$1" "$2" || { echo "MISMATCH: $3 rebuilt $2 wrongly" >&2; exit 1; }; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
size() { stat -c %s "$1"; }

pairs=("$@")
[ ${#pairs[@]} -gt 0 ] || pairs=(go-exe-ia32 7za-exe-ia32 msvc-dll-ia32 elf-x64 js-large po-catalogue dll-100mb dll-94mb unrelated)
table="| pair | ours bytes (coder) | hdiffz lzma2 | hdiffz zlib | xdelta3 -9 -S lzma | ours / hdiffz lzma2 | ours create s (hdiffz lzma2 s) | ours apply s | hpatchz s | xdelta3 -d s | ours apply / xdelta3 -d |
|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|"
for p in "${pairs[@]}"; do
    old=$cache/pairs/$p/old new=$cache/pairs/$p/new w=$work/$p
    echo "== $p" >&2
    cat "$old" "$new" >/dev/null
    timed "$w.diff" "$wyxpack" diff "$old" "$new" -o "$w.stream"
    timed "$w.pack" "$tool" pack "$w.stream" "$w.ours"
    ours=$(sed 's/payload=\([0-9]*\).*/\1/' "$w.pack.log")
    coder=$(sed 's/.*coder=\([a-z]*\).*/\1/' "$w.pack.log")
    create=$(awk -v a="$(secs "$w.diff")" -v b="$(secs "$w.pack")" 'BEGIN { printf "%.2f", a + b }')
    timedn 3 "$w.papply" "$tool" papply "$old" "$w.ours" "$w.out"
    same "$new" "$w.out" ours
    timed "$w.hl" "$hdiffz" -m-6 -SD -c-lzma2-9-16m -f "$old" "$new" "$w.hdiff-lzma2"
    timed "$w.hz" "$hdiffz" -m-6 -SD -c-zlib-9 -f "$old" "$new" "$w.hdiff-zlib"
    timedn 3 "$w.hpatch" "$hpatchz" -f "$old" "$w.hdiff-lzma2" "$w.out"
    same "$new" "$w.out" "hpatchz (lzma2)"
    "$hpatchz" -f "$old" "$w.hdiff-zlib" "$w.out" >/dev/null
    same "$new" "$w.out" "hpatchz (zlib)"
    timed "$w.x" xdelta3 -9 -S lzma -e -f -s "$old" "$new" "$w.xd"
    timedn 3 "$w.xapply" xdelta3 -d -f -s "$old" "$w.xd" "$w.out"
    same "$new" "$w.out" "xdelta3 -d"
    hl=$(size "$w.hdiff-lzma2")
    table+="
| $p | $ours ($coder) | $hl | $(size "$w.hdiff-zlib") | $(size "$w.xd") | $(ratio "$ours" "$hl") | $create ($(secs "$w.hl")) | $(secs "$w.papply") | $(secs "$w.hpatch") | $(secs "$w.xapply") | $(ratio "$(secs "$w.papply")" "$(secs "$w.xapply")") |"
    rm -f "$w.out"
done
echo "$table" | tee "$cache/hdiffpatch_results.md"
