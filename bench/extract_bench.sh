#!/usr/bin/env bash
# Extraction throughput under Wine: extract_file on a stored and on a
# compressed chunk of about 100 MB, beside a plain copy and a raw inflate of
# the same data in the same run. Usage: bash bench/extract_bench.sh [MB]
# (default 100). Builds into build/ (or $WYX_BUILD) first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WYX_BUILD:-$top/build}
. "$top/scripts/quiet_build.sh"
bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" >/dev/null
quiet_build "$build/windows" --target extract_bench
. "$top/scripts/wine-env.sh"
wine_env_up "$build/windows"
trap wine_env_down EXIT
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m), Wine $(wine --version 2>/dev/null)"
"$build/windows/wine-run.sh" "$build/windows/bench/extract_bench.exe" "" "${1:-100}" | tr -d '\r'
