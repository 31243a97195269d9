#!/bin/bash
# Difference-stream benchmark on large synthetic pairs: our generator beside
# xdelta3 -9, bsdiff and zstd --patch-from --long=31, per pair bytes, create
# seconds, peak MB and apply seconds, and how ours grows per doubling.
#
#   bash bench/synth_bench.sh                          every kind, 32 .. 256 MiB
#   bash bench/synth_bench.sh "random zero" "32 64"    some kinds and sizes
#
# Kinds (bench/synth_pairs.cpp, seeded, kept in bench/.cache/synth/): random,
# text, periodic, zero (old with a 16-byte edit every 16 KiB, 1 MiB inserted
# and 1 MiB deleted) and unrelated (two random files). Sizes are the old
# file's, in MiB. bsdiff runs up to $BSDIFF_MAX_MIB MiB (default 64; it needs
# about 17 x old of memory and takes minutes beyond). REPEAT=N times ours
# (diff, packing) and xdelta3 -9 N times each and keeps the fastest run of
# each (default 1). Each pair's files are read once before it is timed, so
# that every tool finds them in the page cache. Every patch is applied
# and compared with the new file byte for byte; a mismatch stops the run.
# Results go to bench/.cache/synth_results.md and stdout. Never run in CI.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
cache=$here/.cache
work=$cache/synth-work
mkdir -p "$work" "$cache/synth"
kinds=${1:-random text periodic zero unrelated}
sizes=${2:-32 64 128 256}
bsdiff_max=${BSDIFF_MAX_MIB:-64}
with_zstd=${WITH_ZSTD:-1}
repeat=${REPEAT:-1}
seed=14

. "$here/peers.sh"
. "$root/scripts/quiet_build.sh"
install_peers

# The same Release build as bench/diff_bench.sh, and the pair maker.
bench_release "$root" synth_pairs
synth=$release/bench/synth_pairs

secs() { cut -d' ' -f1 "$1.t"; }
cpu() { cut -d' ' -f3 "$1.t"; }
# zlib -9 bytes of a file
zlib9() { python3 -c 'import sys, zlib; print(len(zlib.compress(open(sys.argv[1], "rb").read(), 9)))' "$1"; }
mb() { awk '{printf "%.0f", $2 / 1024}' "$1.t"; }
same() { cmp -s "$1" "$2" || { echo "MISMATCH: $3 rebuilt $2 wrongly" >&2; exit 1; }; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

table="| pair | new MB | ours bytes | ours diff s / peak MB / apply s | xdelta3 -9 bytes | xdelta3 s / MB / apply s | ours / xdelta3 time | bsdiff bytes | bsdiff s / MB / apply s | zstd bytes | zstd s / MB / apply s |
|---|---:|---:|---|---:|---|---:|---:|---|---:|---|"
goals="| pair | old + new bytes | ours diff peak MB | peak / (old + new) | ours create s (diff + pack) | xdelta3 -9 s | wall ours / xdelta3 | ours CPU s | xdelta3 CPU s | CPU ours / xdelta3 |
|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
textrows="| pair | ours raw stream, zlib -9 | xdelta3 -9 -S none, zlib -9 | ours / xdelta3 | ours packed | xdelta3 -9 (lzma) |
|---|---:|---:|---:|---:|---:|"
load=$(cut -d' ' -f1-3 /proc/loadavg)
growth="| kind | sizes (MiB) | ours create time x per doubling | ours peak memory x per doubling | xdelta3 time x per doubling |
|---|---|---|---|---|"

for k in $kinds; do
    prev=""
    tgrow=""; mgrow=""; xgrow=""
    for s in $sizes; do
        p=$k-$s
        d=$cache/synth/$p
        if [ ! -f "$d/new" ]; then
            mkdir -p "$d"
            "$synth" "$k" "$s" "$seed" "$d/old" "$d/new"
        fi
        o=$d/old
        n=$d/new
        w=$work/$p
        echo "== $p" >&2
        cat "$o" "$n" > /dev/null

        timedn "$repeat" "$w.ours" "$wyxpack" diff "$o" "$n" -o "$w.ours.raw"
        timedn "$repeat" "$w.ours.pack" "$tool" pack "$w.ours.raw" "$w.ours.pk"
        ours=$(sed 's/payload=\([0-9]*\).*/\1/' "$w.ours.pack.log")
        awk '{ s += $1; c += $3 } END { printf "%.2f 0 %.2f\n", s, c }' "$w.ours.t" "$w.ours.pack.t" > "$w.create.t"
        timed "$w.ours.apply" "$tool" papply "$o" "$w.ours.pk" "$w.out"
        same "$n" "$w.out" ours

        timedn "$repeat" "$w.xd" xdelta3 -9 -e -f -s "$o" "$n" "$w.xd"
        timed "$w.xd.apply" xdelta3 -d -f -s "$o" "$w.xd" "$w.out"
        same "$n" "$w.out" xdelta3

        if [ "$with_zstd" = 1 ]; then
            timed "$w.zst" zstd -q -f --patch-from="$o" --long=31 "$n" -o "$w.zst"
            timed "$w.zst.apply" zstd -d -q -f --patch-from="$o" --long=31 "$w.zst" -o "$w.out"
            same "$n" "$w.out" zstd
            zst="$(stat -c %s "$w.zst") | $(secs "$w.zst") / $(mb "$w.zst") / $(secs "$w.zst.apply")"
        else
            zst="- | not run"
        fi
        if [ "$k" = text ]; then
            xdelta3 -9 -S none -e -f -s "$o" "$n" "$w.xdno"
            textrows+="
| $p | $(zlib9 "$w.ours.raw") | $(zlib9 "$w.xdno") | $(ratio "$(zlib9 "$w.ours.raw")" "$(zlib9 "$w.xdno")") | $ours | $(stat -c %s "$w.xd") |"
            rm -f "$w.xdno"
        fi
        both=$(( $(stat -c %s "$o") + $(stat -c %s "$n") ))
        goals+="
| $p | $both | $(mb "$w.ours") | $(awk -v m="$(cut -d' ' -f2 "$w.ours.t")" -v b="$both" 'BEGIN { printf "%.2f", m * 1024 / b }') | $(secs "$w.create") | $(secs "$w.xd") | $(ratio "$(secs "$w.create")" "$(secs "$w.xd")") | $(cpu "$w.create") | $(cpu "$w.xd") | $(ratio "$(cpu "$w.create")" "$(cpu "$w.xd")") |"

        if [ "$s" -le "$bsdiff_max" ]; then
            timed "$w.bsd" bsdiff "$o" "$n" "$w.bsd"
            timed "$w.bsd.apply" bspatch "$o" "$w.out" "$w.bsd"
            same "$n" "$w.out" bsdiff
            bsd="$(stat -c %s "$w.bsd") | $(secs "$w.bsd") / $(mb "$w.bsd") / $(secs "$w.bsd.apply")"
        else
            bsd="- | not run (over $bsdiff_max MiB)"
        fi
        rm -f "$w.out" "$w.ours.raw" "$w.ours.pk"

        nmb=$(awk -v b="$(stat -c %s "$n")" 'BEGIN { printf "%.0f", b / 1048576 }')
        table+="
| $p | $nmb | $ours | $(secs "$w.ours") / $(mb "$w.ours") / $(secs "$w.ours.apply") | $(stat -c %s "$w.xd") | $(secs "$w.xd") / $(mb "$w.xd") / $(secs "$w.xd.apply") | $(ratio "$(secs "$w.ours")" "$(secs "$w.xd")") | $bsd | $zst |"
        if [ -n "$prev" ]; then
            sep=${tgrow:+, }
            tgrow+="$sep$(ratio "$(secs "$w.create")" "$(secs "$work/$prev.create")")"
            mgrow+="$sep$(ratio "$(mb "$w.ours")" "$(mb "$work/$prev.ours")")"
            xgrow+="$sep$(ratio "$(secs "$w.xd")" "$(secs "$work/$prev.xd")")"
        fi
        prev=$p
    done
    growth+="
| $k | ${sizes// / -> } | $tgrow | $mgrow | $xgrow |"
done

{
    echo "Synthetic-pair benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) x $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo)"
    echo
    echo "Ours: \`wyxpack diff\` (Release, no sanitizers; seconds and peak of that alone), bytes the chunk wyxpack build makes of its stream, apply the patcher's path on that chunk. xdelta3 -9 with its defaults; bsdiff; zstd --patch-from --long=31 at its default level. Wall seconds and maximum resident set (/usr/bin/time); ours and xdelta3 -9: fastest of $repeat runs, the others one run."
    echo
    echo "$table"
    echo
    echo "Goals of the generator: peak memory of \`wyxpack diff\` alone over the two files' bytes; create (its stream plus packing it as wyxpack build does) beside xdelta3 -9 (lzma secondary compression), wall and CPU (user + system) seconds. Load average at the start: $load."
    echo
    echo "$goals"
    echo
    if [[ " $kinds " == *" text "* ]]; then
        echo "Text pairs: the raw streams after zlib -9, ours and xdelta3 -9 -S none's."
        echo
        echo "$textrows"
        echo
    fi
    echo "Growth per doubling of the input (time or peak at one size over the size before):"
    echo
    echo "$growth"
} | tee "$cache/synth_results.md"
