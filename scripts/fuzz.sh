#!/usr/bin/env bash
# Runs the fuzzers of the clang build, all at once, one process each:
#   bash scripts/fuzz.sh                        every fuzzer for 30 s (what scripts/test.sh does)
#   bash scripts/fuzz.sh 600 diff_apply         one fuzzer (chunk_reader, lzma_chunk, diff_apply, diff_add_apply,
#                                               diff_generate, pe_image, seal_check, release_file), 600 s
#   bash scripts/fuzz.sh --runs 10000000        the long run: 10^7 executions of every fuzzer
#   bash scripts/fuzz.sh --runs 10000000 diff_generate
#   bash scripts/fuzz.sh --runs 100000 release_file
# release_file is the fuzzer of the release file reader, in Python as the
# reader is (fuzz/release_file_fuzz.py: about 120 runs a second, each a whole
# generator run); with --runs it runs at most 100000 times unless it is
# named alone. Its seed is printed in its log.
# With --runs, WYX_FUZZ_WORKERS (default 1) runs each fuzzer as that many
# processes on one shared corpus, the executions split among them.
# WYX_JOBS (default: the number of cores) bounds the build. Builds into
# build/fuzz (or $WYX_BUILD/fuzz) first. New inputs collect in
# build/fuzz/runs/NAME/corpus, crashes and logs beside it; the seeds are in
# fuzz/corpus/NAME. Each fuzzer's last line tells its executions and its
# coverage (libFuzzer's "cov", the edges it has reached).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WYX_BUILD:-$top/build}
jobs=${WYX_JOBS:-$(nproc)}
workers=${WYX_FUZZ_WORKERS:-1}
if [ "${1:-}" = --runs ]; then
  runs=${2:?--runs needs a number of executions}
  limit=(-runs="$runs")
  what="$runs runs"
  only=${3:-}
else
  seconds=${1:-30}
  limit=(-max_total_time="$seconds")
  what="${seconds}s"
  workers=1
  only=${2:-}
fi
cmake -S "$top" -B "$build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DWYX_FUZZ=ON
cmake --build "$build/fuzz" -j "$jobs"

# fuzz NAME: runs one fuzzer into build/fuzz/runs/NAME; its status is libFuzzer's.
fuzz() {
  local name=$1 work=$build/fuzz/runs/$1
  mkdir -p "$work/corpus"
  rm -f "$work"/fuzz-*.log
  if [ "$name" = release_file ]; then
    local limit_option=(--seconds "${seconds:-0}")
    if [ -n "${runs:-}" ]; then
      local count=$runs
      [ -n "$only" ] || [ "$count" -le 100000 ] || count=100000
      limit_option=(--runs "$count")
    fi
    python3 "$top/fuzz/release_file_fuzz.py" "$work" "$top/fuzz/corpus/release_file" "${limit_option[@]}" \
      >"$work/log" 2>&1
    return
  fi
  local options=(-print_final_stats=1 -artifact_prefix="$work/" "${limit[@]}")
  if [ "$workers" -gt 1 ]; then
    # Each of the jobs runs its share; libFuzzer writes their logs as fuzz-N.log.
    options=(-print_final_stats=1 -artifact_prefix="$work/" -runs=$(( (runs + workers - 1) / workers ))
             -jobs="$workers" -workers="$workers")
  fi
  (cd "$work" && "$build/fuzz/fuzz/${name}_fuzz" "${options[@]}" "$work/corpus" "$top/fuzz/corpus/$name") \
    >"$work/log" 2>&1
}

names=()
[ -z "$only" ] || [ "$only" = release_file ] && names+=(release_file)
for fuzzer in "$build"/fuzz/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer" _fuzz)
  [ -z "$only" ] || [ "$only" = "$name" ] || continue
  names+=("$name")
done
[ "${#names[@]}" -gt 0 ] || { echo "fuzz: no fuzzer named ${only:-anything}" >&2; exit 1; }

pids=()
for name in "${names[@]}"; do
  fuzz "$name" &
  pids+=($!)
done
status=0
for i in "${!names[@]}"; do
  name=${names[$i]} work=$build/fuzz/runs/${names[$i]}
  finished=0
  wait "${pids[$i]}" && finished=1
  logs=("$work/log")
  [ "$workers" -gt 1 ] && logs=("$work"/fuzz-*.log)
  if [ "$name" = release_file ]; then
    if [ "$finished" -eq 1 ]; then tail -n 1 "$work/log"; else echo "fuzz $name: FAILED (log: $work/log)"; tail -n 40 "$work/log"; status=1; fi
    continue
  fi
  # A job's crash does not reach the status of libFuzzer's -jobs parent: its log tells.
  if [ "$finished" -eq 1 ] && ! grep -qE '^==[0-9]+== ?ERROR|^SUMMARY: ' "${logs[@]}"; then
    executed=$(awk '/^stat::number_of_executed_units:/ {s += $2} END {print s + 0}' "${logs[@]}")
    coverage=$(awk '{for (i = 1; i < NF; i++) if ($i == "cov:" && $(i + 1) > c) c = $(i + 1)} END {print c + 0}' "${logs[@]}")
    echo "fuzz $name: $what, $executed executions, cov $coverage, no failure"
  else
    echo "fuzz $name: FAILED (logs: ${logs[*]})"
    tail -n 40 "${logs[@]}"
    status=1
  fi
done
exit "$status"
