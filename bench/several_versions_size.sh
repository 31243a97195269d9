#!/usr/bin/env bash
# The size of one patcher for three old versions beside the peers' patch set
# for the same release: the folders of several_versions_tree.py (2.0, 1.9,
# 2.0b and NEWDIR 2.1), the patch scripts/make-patch.sh makes for them with
# three --old (the release file of several_versions_trial.sh), and for the
# peers, by the same rule as our steps, the smallest of hdiffz lzma2 and
# xdelta3 lzma for each distinct (old content, new content) pair, a moved
# file's from its old name, plus xz -9 of each file shipped whole
# (bench/several_versions_peers.py). Prints a table per category, ours
# against the peers, and the ratio of the whole patch and of the payload
# without the patcher's image. Every peer patch is applied and compared.
# Usage: bash bench/several_versions_size.sh [WORK_DIR] [ARCHIVE_MIB]
# (default $WYX_BUILD/several-versions-size, 450). A WORK_DIR the trial has
# used (its folders, its patch.exe and build/) is taken as it is: make-patch
# finds that patch up to date. Needs about 4 x (ARCHIVE_MIB + 180) MB of
# disk; hdiffz takes about 1.6 x old + new of memory on the archive's pairs
# (1.5 GB at 450 MiB), make-patch's plan more.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WYX_BUILD:-$top/build}
work=${1:-$build/several-versions-size}
mib=${2:-450}
jobs=${WYX_JOBS:-4}
cache=$top/bench/.cache

. "$top/bench/peers.sh"
install_peers
command -v xz >/dev/null || { apt-get update -qq && apt-get install -y -qq xz-utils >/dev/null; }
bash "$top/../shared/peers/build-hdiffpatch.sh" "$cache/hdiffpatch" >/dev/null

mkdir -p "$work"
work=$(cd "$work" && pwd)
load=$(cut -d' ' -f1-3 /proc/loadavg)
[ -d "$work/2.1" ] || python3 "$top/bench/several_versions_tree.py" "$work" "$mib"
# The trial's release file, in the trial's place for it.
# Written only when they differ, so that a patch made before stays up to date.
rel=$work/release/trial
mkdir -p "$rel"
printf 'Rajd Żubrów 2.1\r\nNowe trasy i poprawki.\r\n' >"$rel/notes.txt.new"
sed -n '/^\[product\]/,/^data = "2.1"/p' "$top/bench/several_versions_trial.sh" >"$rel/release.toml.new"
for f in notes.txt release.toml; do
  cmp -s "$rel/$f.new" "$rel/$f" || cp "$rel/$f.new" "$rel/$f"
  rm -f "$rel/$f.new"
done
WYX_JOBS=$jobs WYX_BUILD=$work/build bash "$top/scripts/make-patch.sh" --release "$work/release/trial/release.toml" \
  --old "$work/2.0" --old "$work/1.9" --old "$work/2.0b" --new "$work/2.1" -o "$work/patch.exe" >"$work/size-make.out" 2>&1 ||
  { cat "$work/size-make.out" >&2; exit 1; }
"$work/build/releases/trial/native/builder/wyxpack" list "$work/patch.exe" >"$work/size-list.out"

echo "Several versions, sizes: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $load," \
  "archive $(($(stat -c %s "$work/2.0/Dane/Archiwum.pak") >> 20)) MiB," \
  "2.1 $(du -sm "$work/2.1" | cut -f1) MB in $(find "$work/2.1" -type f | wc -l) files"
echo
python3 "$top/bench/several_versions_peers.py" --hdiffz "$cache/hdiffpatch/hdiffz" --hpatchz "$cache/hdiffpatch/hpatchz" \
  --list "$work/size-list.out" --patch "$work/patch.exe" --work "$work/peers" --jobs "$jobs" \
  "$work/2.0" "$work/1.9" "$work/2.0b" "$work/2.1"
