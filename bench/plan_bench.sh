#!/usr/bin/env bash
# wyxpack plan on releases of thousands of small files, beside diff -rq over
# the same two folders (a plain comparison that reads every file pair) in the
# same run, and how plan's time per file grows with the count.
#   bash bench/plan_bench.sh [COUNTS]          default "2000 5000 20000"
# Each release: NEWDIR of COUNT files of a few bytes in folders of 200, OLDDIR
# holding nine in ten of them (one in ten of those changed) and one file
# NEWDIR no longer has. Kept in bench/.cache/plan/. Never run in CI.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${WYX_BUILD:-$top/build}
counts=${1:-2000 5000 20000}
work=$here/.cache/plan
mkdir -p "$work"
. "$top/scripts/quiet_build.sh"
cmake -S "$top" -B "$build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWYX_SANITIZE=OFF >/dev/null
quiet_build "$build/release" --target wyxpack
wyx=$build/release/builder/wyxpack

# Median wall seconds of three runs of a command.
median3() {
  local times=() t s e
  for t in 1 2 3; do
    s=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s.%N)
    times+=("$(echo "$e - $s" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n 2p
}

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| files | plan s | diff -rq s | plan / diff -rq | plan ms per file |"
echo "|---:|---:|---:|---:|---:|"
for n in $counts; do
  root=$work/$n
  if [ ! -d "$root/new" ]; then
    python3 - "$n" "$root" <<'PY'
import os, sys
n, root = int(sys.argv[1]), sys.argv[2]
for i in range(n):
    name = os.path.join('d%03d' % (i // 200), 'f%05d.dat' % i)
    for side in ('new', 'old'):
        if side == 'old' and i % 10 == 9:
            continue
        path = os.path.join(root, side, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        body = b'plik %d' % i
        if side == 'old' and i % 10 == 0:
            body += b' stary'
        open(path, 'wb').write(body)
open(os.path.join(root, 'old', 'usuniety.dat'), 'wb').write(b'x')
PY
  fi
  plan=$(median3 "$wyx" plan --old "$root/old" --new "$root/new" -o "$root/steps.toml")
  peer=$(median3 diff -rq "$root/old" "$root/new")
  printf '| %s | %.3f | %.3f | %.1f | %.4f |\n' "$n" "$plan" "$peer" "$(echo "$plan / $peer" | bc -l)" \
    "$(echo "$plan * 1000 / $n" | bc -l)"
done
