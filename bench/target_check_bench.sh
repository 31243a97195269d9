#!/usr/bin/env bash
# The check of every target before the first write, under Wine: a sealed
# release's file steps (one big archive and 40 files rebuilt, 12 written
# whole) run with and without the check, alternately in one run. Usage:
# bash bench/target_check_bench.sh [ARCHIVE_MB] (default 60). Builds into
# build/ (or $WYX_BUILD) first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WYX_BUILD:-$top/build}
bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build/windows" --target target_check_bench >/dev/null
. "$top/scripts/wine-env.sh"
wine_env_up "$build/windows"
trap wine_env_down EXIT
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m), Wine $(wine --version 2>/dev/null)"
"$build/windows/wine-run.sh" "$build/windows/bench/target_check_bench.exe" "" "${1:-60}" | tr -d '\r'
