#!/bin/bash
# Speed of applying difference streams under Wine, beside a plain copy of
# the same bytes in the same run: a copy-heavy and a literal-heavy stream
# rebuilding a file of about 100 MB each (MEGABYTES to change it). Not a
# test: it prints figures and checks nothing but that both streams apply.
#   bench/apply_bench.sh [MEGABYTES]
# Builds the apply_bench target of the Windows build in $WYX_BUILD/windows
# (default build/windows) and runs it in that build's own Wine, its files
# in build/windows/bench/data.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WYX_BUILD:-$top/build}
mb=${1:-100}
. "$top/scripts/quiet_build.sh"
bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" >/dev/null
quiet_build "$build/windows" --target apply_bench
data=$build/windows/bench/data
mkdir -p "$data"
. "$top/scripts/wine-env.sh"
wine_env_up "$build/windows"
trap wine_env_down EXIT
echo "apply_diff under Wine, $mb MB per stream, best of 3 runs, files in $data"
"$build/windows/wine-run.sh" "$build/windows/bench/apply_bench.exe" "Z:$(echo "$data" | tr / '\\')" "$mb" | tr -d '\r'
