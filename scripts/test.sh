#!/usr/bin/env bash
# Builds everything and runs every test: the native tests under ASan and
# UBSan, and again in a build that refuses two types under one name
# (WYX_ODR_CHECK), the Windows tests under Wine, and a short run of each
# fuzzer.
# Installs what the machine lacks first. Build folders: build/ (or $WYX_BUILD).
# WYX_FUZZ_SECONDS sets each fuzzer's run (default 30); WYX_JOBS the
# parallel jobs of builds and tests (default: the number of cores).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WYX_BUILD:-$top/build}
fuzz_seconds=${WYX_FUZZ_SECONDS:-30}
jobs=${WYX_JOBS:-$(nproc)}

bash "$top/scripts/setup.sh"

cmake -S "$top" -B "$build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" >/dev/null
cmake -S "$top" -B "$build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWYX_SANITIZE=ON >/dev/null
cmake -S "$top" -B "$build/odr" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWYX_SANITIZE=OFF -DWYX_ODR_CHECK=ON >/dev/null
for b in windows native odr; do
  cmake --build "$build/$b" -j "$jobs"
done

. "$top/scripts/wine-env.sh"
wine_env_up "$build/windows"
trap wine_env_down EXIT

status=0
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build/native/tmp" "$build/odr/tmp"
TMPDIR=$build/native/tmp ctest --test-dir "$build/native" --output-on-failure --no-tests=error -j "$jobs" || status=1
TMPDIR=$build/odr/tmp ctest --test-dir "$build/odr" --output-on-failure --no-tests=error -j "$jobs" || status=1
ctest --test-dir "$build/windows" --output-on-failure --no-tests=error -j "$jobs" || status=1

WYX_JOBS=$jobs bash "$top/scripts/fuzz.sh" "$fuzz_seconds" || status=1

if [ "$status" -eq 0 ]; then echo "all tests passed"; else echo "TESTS FAILED"; fi
exit "$status"
