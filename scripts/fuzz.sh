#!/usr/bin/env bash
# Runs every fuzzer of the clang build for SECONDS each (default 30):
#   bash scripts/fuzz.sh 3600            a long run
#   bash scripts/fuzz.sh 600 diff_apply  one fuzzer
# Builds into build/fuzz (or $WYX_BUILD/fuzz) first. New inputs collect in
# build/fuzz/runs/NAME/corpus, crashes beside it; the seeds are in
# fuzz/corpus/NAME.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WYX_BUILD:-$top/build}
seconds=${1:-30}
only=${2:-}
cmake -S "$top" -B "$build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DWYX_FUZZ=ON >/dev/null
cmake --build "$build/fuzz" -j "$(nproc)" >/dev/null
status=0
for fuzzer in "$build"/fuzz/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer" _fuzz)
  [ -z "$only" ] || [ "$only" = "$name" ] || continue
  work=$build/fuzz/runs/$name
  mkdir -p "$work/corpus"
  if "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" \
       "$work/corpus" "$top/fuzz/corpus/$name" >"$work/log" 2>&1; then
    echo "fuzz $name: ${seconds}s, $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$') runs, no failure"
  else
    echo "fuzz $name: FAILED (log: $work/log)"
    tail -n 40 "$work/log"
    status=1
  fi
done
exit "$status"
