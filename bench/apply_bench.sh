#!/bin/bash
# Speed of applying difference streams under Wine, beside a plain copy of
# the same bytes in the same run: a copy-heavy and a literal-heavy stream
# rebuilding a file of about 100 MB each (MEGABYTES to change it). Not a
# test: it prints figures and checks nothing but that both streams apply.
#   bench/apply_bench.sh [MEGABYTES]
# Builds bench/apply_bench.exe into $WYX_BUILD/bench (default build/bench)
# with the cross compiler and runs it in that folder's own Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WYX_BUILD:-$top/build}/bench
mb=${1:-100}
mkdir -p "$build/data"

# The catalogue's texts that name the product come from the shipped release.
python3 "$top/scripts/release_gen.py" "$top/examples/vantrell-1.1/release.toml" "$build/release"
cxx=i686-w64-mingw32-g++-posix
$cxx -std=c++17 -O2 -Wall -Wextra -fno-exceptions -fno-rtti -I"$top" -o "$build/apply_bench.exe" \
  "$top/bench/apply_bench.cpp" "$top/payload/chunk_reader.cpp" "$top/payload/chain_walk.cpp" "$top/payload/pe_fields.cpp" "$top/payload/chunk_copy.cpp" "$top/payload/diff_apply.cpp" \
  "$top/ui/messages.cpp" "$build/release/release_texts.cpp" "$top/ui/message_box_console.cpp" "$top/base/heap.cpp" \
  "$top/tests/support/chain_writer.cpp" "$top/tests/support/diff_writer.cpp" \
  -static -static-libgcc -static-libstdc++ -lz

. "$top/scripts/wine-env.sh"
wine_env_up "$build"
trap wine_env_down EXIT
echo "apply_diff under Wine, $mb MB per stream, best of 3 runs, files in $build/data"
wine "$build/apply_bench.exe" "Z:$(echo "$build/data" | tr / '\\')" "$mb" | tr -d '\r'
