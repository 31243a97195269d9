#!/usr/bin/env bash
# The next update in one command:
#   bash scripts/make-patch.sh --release RELEASE.toml --old OLDDIR --new NEWDIR -o PATCH.exe
# Builds the patcher for that release (its own build folders below
# build/releases/NAME, NAME being the release file's folder; only the
# generated tables and resources differ from any other release), derives the
# file steps from the two folders with `wyxpack plan` unless the release file
# lists them itself, builds the patch and verifies it. Exits non-zero when
# anything fails; PATCH.exe is then not written (or left as it was).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WYX_BUILD:-$top/build}
jobs=$(nproc)

usage="usage: bash scripts/make-patch.sh --release RELEASE.toml --old OLDDIR --new NEWDIR -o PATCH.exe"
release= old= new= output=
while [ $# -gt 0 ]; do
  case "$1" in
    --release) release=${2:-}; shift 2 || true ;;
    --old) old=${2:-}; shift 2 || true ;;
    --new) new=${2:-}; shift 2 || true ;;
    -o|--output) output=${2:-}; shift 2 || true ;;
    -h|--help) echo "$usage"; exit 0 ;;
    *) echo "make-patch: unexpected argument $1; $usage" >&2; exit 1 ;;
  esac
done
for pair in "--release:$release" "--old:$old" "--new:$new" "-o:$output"; do
  if [ -z "${pair#*:}" ]; then echo "make-patch: ${pair%%:*} is missing; $usage" >&2; exit 1; fi
done
[ -f "$release" ] || { echo "make-patch: $release: no such release file" >&2; exit 1; }
[ -d "$old" ] || { echo "make-patch: $old: no such folder (given as --old)" >&2; exit 1; }
[ -d "$new" ] || { echo "make-patch: $new: no such folder (given as --new)" >&2; exit 1; }
[ -d "$(dirname "$output")" ] || { echo "make-patch: $(dirname "$output"): no such folder (for -o $output)" >&2; exit 1; }
release=$(cd "$(dirname "$release")" && pwd)/$(basename "$release")
name=$(basename "$(dirname "$release")")
here=$build/releases/$name
mkdir -p "$here"

bash "$top/scripts/setup.sh"
. "$top/scripts/quiet_build.sh"

# wyxpack of any release plans; the steps then become part of this release.
steps_option=()
if ! grep -q '^[[:space:]]*\[\[file\]\]' "$release"; then
  echo "make-patch: planning the file steps from $old and $new"
  cmake -S "$top" -B "$build/tool" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWYX_SANITIZE=OFF -DWYX_TESTS=OFF >/dev/null
  quiet_build "$build/tool" -j "$jobs" --target wyxpack
  "$build/tool/builder/wyxpack" plan --old "$old" --new "$new" -o "$here/steps.toml"
  steps_option=(-DWYX_RELEASE_STEPS="$here/steps.toml")
fi

echo "make-patch: building the patcher and wyxpack for $name"
cmake -S "$top" -B "$here/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWYX_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" -DWYX_RELEASE="$release" "${steps_option[@]}" >/dev/null
quiet_build "$here/windows" -j "$jobs" --target wyxpatch
cmake -S "$top" -B "$here/native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWYX_SANITIZE=OFF -DWYX_TESTS=OFF \
  -DWYX_RELEASE="$release" "${steps_option[@]}" >/dev/null
quiet_build "$here/native" -j "$jobs" --target wyxpack
wyx=$here/native/builder/wyxpack

echo "make-patch: building the patch"
# Written beside the output and renamed only once it is verified.
trial=$output.unverified
"$wyx" build --stub "$here/windows/wyxpatch.exe" --new "$new" --old "$old" -o "$trial"
echo "make-patch: verifying it"
if ! "$wyx" verify "$trial" --old "$old" --new "$new"; then
  rm -f "$trial"
  echo "make-patch: the patch does not give NEWDIR's files; nothing written to $output" >&2
  exit 2
fi
mv -f "$trial" "$output"
echo "make-patch: $output is ready (sign it before you ship it: docs/making-a-patch.md)"
echo "make-patch: this release's wyxpack, for list and verify: $wyx"
