#!/usr/bin/env bash
# Builds everything and runs every test: the native tests under ASan and
# UBSan, the Windows tests under Wine, and a short run of each fuzzer.
# Installs what the machine lacks first. Build folders: build/ (or $WYX_BUILD).
# WYX_FUZZ_SECONDS sets each fuzzer's run (default 30).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WYX_BUILD:-$top/build}
fuzz_seconds=${WYX_FUZZ_SECONDS:-30}
jobs=$(nproc)

bash "$top/scripts/setup.sh"

cmake -S "$top" -B "$build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" >/dev/null
cmake -S "$top" -B "$build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake -S "$top" -B "$build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DWYX_FUZZ=ON >/dev/null
for b in windows native fuzz; do
  cmake --build "$build/$b" -j "$jobs"
done

. "$top/scripts/wine-env.sh"
wine_env_up "$build/windows"
trap wine_env_down EXIT

status=0
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir "$build/native" --output-on-failure --no-tests=error -j "$jobs" || status=1
TMPDIR=$build/windows/tmp; mkdir -p "$TMPDIR"
ctest --test-dir "$build/windows" --output-on-failure --no-tests=error -j "$jobs" || status=1

for fuzzer in "$build"/fuzz/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  work=$build/fuzz/runs/$name
  mkdir -p "$work/corpus"
  echo "fuzz: $name for ${fuzz_seconds}s"
  if ! "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=0 \
       -artifact_prefix="$work/" "$work/corpus" "$top/fuzz/corpus/${name%_fuzz}" \
       >"$work/log" 2>&1; then
    tail -n 40 "$work/log"
    status=1
  fi
done

if [ "$status" -eq 0 ]; then echo "all tests passed"; else echo "TESTS FAILED"; fi
exit "$status"
