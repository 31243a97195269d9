#!/usr/bin/env bash
# The patcher under Wine on a release of many small files: for each count
# (default 500 1200 5000), a release of that many new files of 200 bytes in
# folders of 100 (bench/many_files_tree.py), a patcher built for it (its
# own MinGW build folder) and packed by wyxpack build, run through its
# dialog by the test driver on a copy of the old folder; beside it, in the
# same run and the same Wine, a plain program writing the same files
# (bench/many_files_peer.cpp: plain writes, and writes kept whole as the
# patcher keeps them). Prints files per second of each, the patcher's time
# per file against the plain writer's, and its time per file at the largest
# count against the smallest. The patcher's time per file is that of its run
# (from "&Start" to the verdict, as the driver prints it): the whole time also
# holds Wine's start of two programs, the start-up check and the dialog's
# opening, paid once whatever the count (about 0.9 s), which the peer's
# figures, timed inside it, do not hold. Every run must
# end with the success verdict, a logged " OK" per file and the installed
# folder equal to the new one. Usage: bash bench/many_files_bench.sh
# [COUNT...]. Data and build folders below $WYX_BUILD/many-files (default
# build/many-files).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WYX_BUILD:-$top/build}
here=$build/many-files
jobs=${WYX_JOBS:-6}
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(500 1200 5000)

bash "$top/scripts/setup.sh"
. "$top/scripts/quiet_build.sh"
mkdir -p "$here"
# The patcher and wyxpack of each count are built for its release.
for n in "${counts[@]}"; do
  data=$here/$n
  rm -rf "$data/old" "$data/new"
  python3 "$top/bench/many_files_tree.py" "$n" "$data"
  release=(-DWYX_RELEASE="$data/release.toml" -DWYX_RELEASE_STEPS="$data/steps.toml")
  cmake -S "$top" -B "$data/win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" "${release[@]}" >/dev/null
  quiet_build "$data/win" -j "$jobs" --target wyxpatch wyx_driver many_files_peer
  cmake -S "$top" -B "$data/native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWYX_SANITIZE=OFF -DWYX_TESTS=OFF \
    "${release[@]}" >/dev/null
  quiet_build "$data/native" -j "$jobs" --target wyxpack
  "$data/native/builder/wyxpack" build --stub "$data/win/wyxpatch.exe" --new "$data/new" -o "$data/patch.exe" >/dev/null
done

. "$top/scripts/wine-env.sh"
wine_env_up "$here"
trap wine_env_down EXIT
first=$here/${counts[0]}/win
key='HKLM\Software\Wydawca\Rajd Żubrów'
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), Wine $(wine --version 2>/dev/null)"
echo
echo "| files | patcher s | patcher run s | patcher run files/s | peer plain files/s | peer kept-whole files/s | patcher run / plain (time per file) | patcher run / kept-whole |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
per_file=()
for n in "${counts[@]}"; do
  data=$here/$n
  rm -rf "$data/install" "$data/peer"
  cp -r "$data/old" "$data/install"
  mkdir -p "$data/peer"
  wine reg add "$key" /v Folder /t REG_SZ /d "$(winepath -w "$data/install" 2>/dev/null)" /f >/dev/null 2>&1
  start=$(date +%s.%N)
  WYX_DRIVER_TITLE='Rajd Żubrów - PATCH 2.1' wine "$first/tests/e2e/wyx_driver.exe" "$data/patch.exe" \
    >"$data/out.txt" 2>&1 || true
  end=$(date +%s.%N)
  tr -d '\r' <"$data/out.txt" | iconv -f cp1250 -t utf-8 >"$data/out.utf8.txt"
  grep -q '^verdict: .*zakończone pomyślnie' "$data/out.utf8.txt" ||
    { echo "many_files_bench: no success verdict for $n files (see $data/out.utf8.txt)" >&2; exit 1; }
  oks=$(grep -c '\.\.\. OK$' "$data/out.utf8.txt" || true)
  [ "$oks" -eq "$n" ] || { echo "many_files_bench: $oks of $n steps logged OK" >&2; exit 1; }
  diff -r "$data/new" "$data/install" >/dev/null ||
    { echo "many_files_bench: the installed folder differs from the new one ($n files)" >&2; exit 1; }
  peer=$(wine "$first/bench/many_files_peer.exe" "$(winepath -w "$data/peer" 2>/dev/null)" "$n" | tr -d '\r')
  plain=$(echo "$peer" | awk '$1 == "plain" {print $4}')
  whole=$(echo "$peer" | awk '$1 == "whole" {print $4}')
  whole_s=$(echo "$peer" | awk '$1 == "whole" {print $3}')
  plain_s=$(echo "$peer" | awk '$1 == "plain" {print $3}')
  seconds=$(echo "$end - $start" | bc)
  run=$(awk '$1 == "run:" {print $2}' "$data/out.utf8.txt")
  [ -n "$run" ] || { echo "many_files_bench: the driver printed no run time" >&2; exit 1; }
  per_file+=("$(echo "scale=9; $run / $n" | bc)")
  printf '| %d | %.1f | %.2f | %.0f | %.0f | %.0f | %.2f | %.2f |\n' "$n" "$seconds" "$run" "$(echo "$n / $run" | bc -l)" \
    "$plain" "$whole" "$(echo "$run / $plain_s" | bc -l)" "$(echo "$run / $whole_s" | bc -l)"
done
if [ ${#counts[@]} -gt 1 ]; then
  echo
  printf 'patcher time per file at %d files / at %d files: %.2f\n' "${counts[-1]}" "${counts[0]}" \
    "$(echo "${per_file[-1]} / ${per_file[0]}" | bc -l)"
fi
