#!/usr/bin/env bash
# How the dialog answers during a long step, under Wine: the test
# manifest's patcher with its yield point beside the same patcher without it
# (each step in one handler), on a 600 MiB difference step and a 600 MiB
# extraction, driven through the real dialog while WM_NULL is sent to it.
# Usage: bash bench/responsive_bench.sh [MIB] [ROUNDS]  (default 600 3).
# Builds into build/ (or $WYX_BUILD) first; needs about 4 x MIB of disk.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WYX_BUILD:-$top/build}
bash "$top/scripts/setup.sh"
. "$top/scripts/quiet_build.sh"
cmake -S "$top" -B "$build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" >/dev/null
quiet_build "$build/windows" --target responsive_bench -j "${WYX_JOBS:-6}"
. "$top/scripts/wine-env.sh"
wine_env_up "$build/windows"
trap wine_env_down EXIT
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), Wine $(wine --version 2>/dev/null)"
bench="$build/windows/bench"
"$build/windows/wine-run.sh" "$bench/responsive_bench.exe" "$(winepath -w "$bench/bench_patcher_yielding.exe" 2>/dev/null)" \
  "$(winepath -w "$bench/bench_patcher_unyielding.exe" 2>/dev/null)" "${1:-600}" "${2:-3}" | tr -d '\r'
