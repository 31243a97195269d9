#!/usr/bin/env bash
# The start-up check of a sealed patcher under Wine: the shipped patcher
# built with a payload of about 100 MB, checked as it checks itself before
# its dialog opens, beside a plain read of the same file, alternately in
# one run. Usage: bash bench/startup_check_bench.sh [MB] (default 100).
# Builds into build/ (or $WYX_BUILD) first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WYX_BUILD:-$top/build}
. "$top/scripts/quiet_build.sh"
bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" >/dev/null
quiet_build "$build/windows" --target startup_check_bench
. "$top/scripts/wine-env.sh"
wine_env_up "$build/windows"
trap wine_env_down EXIT
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m), Wine $(wine --version 2>/dev/null)"
"$build/windows/wine-run.sh" "$build/windows/bench/startup_check_bench.exe" "" "${1:-100}" | tr -d '\r'
