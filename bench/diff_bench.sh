#!/bin/bash
# Difference-stream benchmark: our generator against xdelta3, bsdiff, zstd and
# the whole-file step on real release pairs (fetched by bench/fetch_pairs.sh).
#
#   bash bench/diff_bench.sh            all pairs
#   bash bench/diff_bench.sh go-exe-ia32 js-large   only these
#
# REPEAT=N times ours (diff and packing) and xdelta3 -9 N times each and
# keeps the fastest run of each (default 3); SLOW_PEERS=0 leaves out
# bsdiff, its conversion and zstd -22 (a quarter of an hour on the largest
# pair). Each pair's files are read once before it is timed, so that every
# tool finds them in the page cache.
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

. "$here/peers.sh"
. "$root/scripts/quiet_build.sh"
install_peers

bash "$here/fetch_pairs.sh" >/dev/null

# Ours is measured as the product runs (bench_release of peers.sh), with
# the bench tool linked with that build's builder and patcher libraries.
bench_release "$root"

repeat=${REPEAT:-3}
slow_peers=${SLOW_PEERS:-1}
secs() { cut -d' ' -f1 "$1.t"; }
cpu() { cut -d' ' -f3 "$1.t"; }
mb() { awk '{printf "%.1f", $2 / 1024}' "$1.t"; }
same() { cmp -s "$1" "$2" || { echo "MISMATCH: $3 rebuilt $2 wrongly" >&2; exit 1; }; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

pairs=("$@")
[ ${#pairs[@]} -gt 0 ] || pairs=(go-exe-ia32 7za-exe-ia32 msvc-dll-ia32 elf-x64 js-large po-catalogue dll-100mb dll-94mb unrelated)

sizes="| pair | new bytes | ours | bsdiff conv. (best K) | xdelta3 -9 (lzma) | xdelta3 -9 -S djw | xdelta3 -9 -S none | bsdiff | zstd -22 | whole file |
|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
costs="| pair | ours create s / MB / apply s | xdelta3 lzma | xdelta3 djw | xdelta3 none | bsdiff | zstd | whole file |
|---|---|---|---|---|---|---|---|"
goals="| pair | old + new bytes | ours diff peak MB | peak / (old + new) | ours create s (diff + pack) | xdelta3 -9 lzma s | wall ours / xdelta3 | ours CPU s | xdelta3 CPU s | CPU ours / xdelta3 |
|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
applies="| pair | commands | wyxpack apply s | patcher path s | xdelta3 -d lzma | xdelta3 -d djw | xdelta3 -d none | patcher path / fastest xdelta3 -d |
|---|---:|---:|---:|---:|---:|---:|---:|"
cell() { echo "$(secs "$1") / $(mb "$1") / $(secs "$2")"; }
# HDiffPatch, built from ../shared/peers when its sources are there.
hdiffz=""; hpatchz=""
if [ -f "$root/../shared/peers/build-hdiffpatch.sh" ]; then
    bash "$root/../shared/peers/build-hdiffpatch.sh" "$cache/hdiffpatch" >/dev/null
    hdiffz=$cache/hdiffpatch/hdiffz; hpatchz=$cache/hdiffpatch/hpatchz
fi
hdiffs="| pair | ours | hdiffz -m-6 -SD -c-zlib-9 | hdiffz -m-6 -SD -c-lzma2-9-16m | zlib create s / MB / apply s | lzma2 create s / MB / apply s |
|---|---:|---:|---:|---|---|"

load=$(cut -d' ' -f1-3 /proc/loadavg)
for p in "${pairs[@]}"; do
    d=$cache/pairs/$p
    o=$d/old
    n=$d/new
    w=$work/$p
    echo "== $p ($(cat "$d/source"))" >&2
    cat "$o" "$n" > /dev/null

    # Ours: the stream of wyxpack diff, then the chunk wyxpack build makes of
    # it; create seconds are the sum, peak memory the larger of the two.
    timedn "$repeat" "$w.ours.diff" "$wyxpack" diff "$o" "$n" -o "$w.ours.raw"
    timedn "$repeat" "$w.ours.pack" "$tool" pack "$w.ours.raw" "$w.ours"
    awk '{ s += $1; if ($2 > m) m = $2; c += $3 } END { printf "%.2f %d %.2f\n", s, m, c }' \
        "$w.ours.diff.t" "$w.ours.pack.t" > "$w.ours.t"
    ours=$(sed 's/payload=\([0-9]*\).*/\1/' "$w.ours.pack.log")
    r() { echo "$1 ($(ratio "$ours" "$1"))"; }
    commands=$("$tool" count "$w.ours.raw" | sed 's/commands=\([0-9]*\).*kind=add.*/\1 (add)/; s/commands=\([0-9]*\) .*/\1/')
    # Applied as the patcher applies a chunk (inflated on the fly), and the
    # stored stream with wyxpack apply.
    timedn 3 "$w.ours.apply" "$tool" papply "$o" "$w.ours" "$w.ours.out"
    same "$n" "$w.ours.out" ours
    timedn 3 "$w.ours.wapply" "$wyxpack" apply "$o" "$w.ours.raw" -o "$w.ours.wout"
    same "$n" "$w.ours.wout" "wyxpack apply"

    timedn "$repeat" "$w.xdlz" xdelta3 -9 -e -f -s "$o" "$n" "$w.xdlz"
    timedn 3 "$w.xdlz.apply" xdelta3 -d -f -s "$o" "$w.xdlz" "$w.xdlz.out"
    same "$n" "$w.xdlz.out" xdelta3-lzma
    timed "$w.xdjw" xdelta3 -9 -S djw -e -f -s "$o" "$n" "$w.xdjw"
    timedn 3 "$w.xdjw.apply" xdelta3 -d -f -s "$o" "$w.xdjw" "$w.xdjw.out"
    same "$n" "$w.xdjw.out" xdelta3-djw
    timed "$w.xdno" xdelta3 -9 -S none -e -f -s "$o" "$n" "$w.xdno"
    timedn 3 "$w.xdno.apply" xdelta3 -d -f -s "$o" "$w.xdno" "$w.xdno.out"
    same "$n" "$w.xdno.out" xdelta3-none
    if [ "$slow_peers" = 1 ]; then
        timed "$w.bsd" bsdiff "$o" "$n" "$w.bsd"
        timed "$w.bsd.apply" bspatch "$o" "$w.bsd.out" "$w.bsd"
        same "$n" "$w.bsd.out" bsdiff
        timed "$w.zst" zstd -q -f --patch-from="$o" --ultra -22 --long=31 "$n" -o "$w.zst"
        timed "$w.zst.apply" zstd -d -q -f --patch-from="$o" --long=31 "$w.zst" -o "$w.zst.out"
        same "$n" "$w.zst.out" zstd
    fi
    if [ -n "$hdiffz" ]; then
        # HDiffPatch, with the patcher's coder (zlib) and with its smallest
        # (lzma2), each applied by hpatchz and compared.
        for c in zlib lzma2; do
            opt=-c-zlib-9; [ $c = zlib ] || opt=-c-lzma2-9-16m
            timed "$w.hd$c" "$hdiffz" -m-6 -SD "$opt" -f "$o" "$n" "$w.hd$c"
            timed "$w.hd$c.apply" "$hpatchz" -f "$o" "$w.hd$c" "$w.hd$c.out"
            same "$n" "$w.hd$c.out" "hdiffz $c"
        done
        hdiffs+="
| $p | $ours | $(r "$(stat -c %s "$w.hdzlib")") | $(r "$(stat -c %s "$w.hdlzma2")") | $(cell "$w.hdzlib" "$w.hdzlib.apply") | $(cell "$w.hdlzma2" "$w.hdlzma2.apply") |"
    fi
    timed "$w.whole" "$tool" pack "$n" "$w.whole"
    timed "$w.whole.apply" "$tool" unpack "$w.whole" "$w.whole.out"
    same "$n" "$w.whole.out" whole-file
    xdlz=$(stat -c %s "$w.xdlz"); xdjw=$(stat -c %s "$w.xdjw"); xdno=$(stat -c %s "$w.xdno")
    whole=$(($(stat -c %s "$w.whole") - 4))
    nsize=$(stat -c %s "$n")
    if [ "$slow_peers" = 1 ]; then
        k=$("$tool" bsdconv "$o" "$n" "$w.bsd" "$w.conv.raw" | sed 's/best_k=//')
        conv=$("$tool" pack "$w.conv.raw" "$w.conv" | sed 's/payload=\([0-9]*\).*/\1/')
        slow_sizes="$(r "$conv") K=$k | $(r "$(stat -c %s "$w.bsd")")"
        slow_zst="$(r "$(stat -c %s "$w.zst")")"
        slow_costs="$(cell "$w.bsd" "$w.bsd.apply") | $(cell "$w.zst" "$w.zst.apply")"
    else
        slow_sizes="not run | not run"; slow_zst="not run"; slow_costs="not run | not run"
    fi
    sizes+="
| $p | $nsize | $ours ($(awk -v a="$ours" -v b="$nsize" 'BEGIN{printf "%.2f %%", 100*a/b}')) | ${slow_sizes%% | *} | $(r "$xdlz") | $(r "$xdjw") | $(r "$xdno") | ${slow_sizes#* | } | $slow_zst | $(r "$whole") |"
    costs+="
| $p | $(cell "$w.ours" "$w.ours.apply") | $(cell "$w.xdlz" "$w.xdlz.apply") | $(cell "$w.xdjw" "$w.xdjw.apply") | $(cell "$w.xdno" "$w.xdno.apply") | $slow_costs | $(cell "$w.whole" "$w.whole.apply") |"
    both=$(( $(stat -c %s "$o") + nsize ))
    goals+="
| $p | $both | $(mb "$w.ours.diff") | $(awk -v m="$(cut -d' ' -f2 "$w.ours.diff.t")" -v b="$both" 'BEGIN { printf "%.2f", m * 1024 / b }') | $(secs "$w.ours") | $(secs "$w.xdlz") | $(ratio "$(secs "$w.ours")" "$(secs "$w.xdlz")") | $(cpu "$w.ours") | $(cpu "$w.xdlz") | $(ratio "$(cpu "$w.ours")" "$(cpu "$w.xdlz")") |"
    fastest=$(sort -n "$w.xdlz.apply.t" "$w.xdjw.apply.t" "$w.xdno.apply.t" | head -1 | cut -d' ' -f1)
    applies+="
| $p | $commands | $(secs "$w.ours.wapply") | $(secs "$w.ours.apply") | $(secs "$w.xdlz.apply") | $(secs "$w.xdjw.apply") | $(secs "$w.xdno.apply") | $(awk -v a="$(secs "$w.ours.apply")" -v b="$fastest" 'BEGIN { if (b > 0) printf "%.2f", a / b; else if (a > 0) printf "> 1"; else printf "both 0.00" }') |"
    rm -f "$w".*.out "$w".*.wout "$w".*.raw
done

{
    echo "Difference benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) x $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo)"
    echo
    echo "Patch bytes; in brackets ours / that peer (below 1 means ours is smaller). Ours: the payload of the chunk wyxpack build makes of the stream of \`wyxpack diff\` (with its output-size word: stored, LZMA in blocks on four threads above 1 MiB, or libdeflate 12 in 4 MiB segments where zlib 9 comes within LZMA's size / 0.90, whichever is smallest). bsdiff conv.: bsdiff's own alignment (from its control and diff blocks) in our format, copies shorter than K made literal, the K (1 .. 64) with the smallest zlib -9 stream, packed like ours. Whole file: the new file packed like ours."
    echo
    echo "$sizes"
    echo
    echo "Create seconds / peak MB / apply seconds (wall clock and maximum resident set, /usr/bin/time; create of ours and of xdelta3 lzma: fastest of $repeat runs; apply: fastest of three runs for ours and xdelta3). Ours: create is \`wyxpack diff\` (Release, no sanitizers) plus packing its stream as wyxpack build does (seconds added, the larger peak); apply is the patcher's path: chunk_open and apply_diff on the packed chunk, inflating on the fly."
    echo
    echo "$costs"
    echo
    echo "Goals of the generator: peak memory of \`wyxpack diff\` alone over the two files' bytes; create (the stream of \`wyxpack diff\` plus packing it as wyxpack build does) beside xdelta3 -9 with its lzma secondary compression, wall and CPU (user + system) seconds. Load average at the start: $load."
    echo
    echo "$goals"
    echo
    if [ -n "$hdiffz" ]; then
        echo "HDiffPatch (built from ../shared/peers, measuring only): patch bytes, in brackets ours / that patch; create seconds / peak MB / apply seconds (hpatchz)."
        echo
        echo "$hdiffs"
        echo
    fi
    echo "Applying: commands in our stream (\"(add)\": an add stream, its adds and literals); \`wyxpack apply\` on the stored stream; the patcher's path on the packed chunk; \`xdelta3 -d\` on each xdelta3 patch (fastest of three runs each, seconds)."
    echo
    echo "$applies"
    echo
    echo "Pairs:"
    for p in "${pairs[@]}"; do echo "- $p: $(cat "$cache/pairs/$p/source")"; done
} | tee "$cache/results.md"
