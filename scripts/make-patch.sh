#!/usr/bin/env bash
# The next update in one command:
#   bash scripts/make-patch.sh --release RELEASE.toml --old OLDDIR [--old OLDDIR]... --new NEWDIR -o PATCH.exe [--verbose]
# Builds the patcher for that release (its own build folders below
# build/releases/NAME, NAME being the release file's folder; only the
# generated tables and resources differ from any other release), derives the
# file steps from the folders with `wyxpack plan` unless the release file
# lists them itself, builds the patch and verifies it on every OLDDIR. --old
# is given once for each old version the patch is to serve, always in the
# same order (the steps' old folders count them); or the release file lists
# them, [build] old_folders = ['../2.0', '../1.9'] relative to its folder. Files the release file's
# [installation] keep lists are never removed. Exits non-zero when anything
# fails; PATCH.exe is then not written (or left as it was).
# It prints what it does, the counts and the verdict, with a progress line
# on a terminal; verify's line for each step goes to PATCH.exe.log (written
# at every run, whatever the verdict), and with --verbose to the output
# too. A step that differs is always shown.
# Made again with nothing changed (the same sources of this checkout, the
# same release folder, old and new folders, every file of them with the
# same size, modification and change times and file number, and PATCH.exe
# as it was written), it says so and leaves PATCH.exe as it is: the record
# of what went in is build/releases/NAME/made.record, written once the
# patch is verified. --rebuild makes it all the same (from the difference
# streams kept in build/releases/NAME/streams where they still serve).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WYX_BUILD:-$top/build}
jobs=${WYX_JOBS:-$(nproc)}

usage="usage: bash scripts/make-patch.sh --release RELEASE.toml --old OLDDIR [--old OLDDIR]... --new NEWDIR -o PATCH.exe [--verbose] [--rebuild]"
release= new= output= verbose=() rebuild=0
olds=()
refuse() { echo "make-patch: $*" >&2; exit 1; }
while [ $# -gt 0 ]; do
  case "$1" in
    --release|--old|--new|-o|--output)
      [ $# -ge 2 ] || refuse "$1 needs a value; $usage"
      case "$1" in
        --release) release=$2 ;;
        --old) olds+=("$2") ;;
        --new) new=$2 ;;
        *) output=$2 ;;
      esac
      shift 2 ;;
    --verbose) verbose=(--verbose); shift ;;
    --rebuild) rebuild=1; shift ;;
    -h|--help) echo "$usage"; exit 0 ;;
    *) refuse "unexpected argument $1; $usage" ;;
  esac
done
for pair in "--release:$release" "--new:$new" "-o:$output"; do
  [ -n "${pair#*:}" ] || refuse "${pair%%:*} is missing; $usage"
done
[ -f "$release" ] || refuse "$release: no such release file"
# The old folders the release file lists ([build] old_folders, relative to
# its folder) when no --old is given. An unreadable release file is left
# for the generator to refuse.
# old_folders of any other shape than a list of names (a string, say) is
# said at once, not taken as no old folder at all.
shape=$(python3 -c '
import sys, tomllib
try:
    with open(sys.argv[1], "rb") as f:
        build = tomllib.load(f).get("build", {})
except Exception:
    sys.exit(0)
folders = build.get("old_folders") if isinstance(build, dict) else None
if folders is not None and not (isinstance(folders, list) and all(isinstance(x, str) and x for x in folders)):
    print("bad")
' "$release")
[ -z "$shape" ] || refuse "$release: [build] old_folders must be a list of folder names, such as old_folders = ['../1.0']"
listed=()
while IFS= read -r -d '' folder; do
  listed+=("$folder")
done < <(python3 -c '
import os, sys, tomllib
try:
    with open(sys.argv[1], "rb") as f:
        folders = tomllib.load(f).get("build", {}).get("old_folders", [])
except Exception:
    folders = []
for folder in folders if isinstance(folders, list) else []:
    if isinstance(folder, str) and folder:
        sys.stdout.write(os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])), folder) + "\0")
' "$release")
if [ ${#listed[@]} -gt 0 ]; then
  [ ${#olds[@]} -eq 0 ] || refuse "$release lists old folders ([build] old_folders) and --old gives more; give them in one place"
  olds=("${listed[@]}")
fi
[ ${#olds[@]} -gt 0 ] || refuse "--old is missing (or [build] old_folders in the release file); $usage"
old_options=()
for old in "${olds[@]}"; do
  [ -d "$old" ] || refuse "$old: no such folder (given as --old)"
  old_options+=(--old "$old")
done
[ -d "$new" ] || refuse "$new: no such folder (given as --new)"
# Folders that hold one another, or the release file: each pair said at
# once, as wyxpack says it (builder/pack_trees.h), before anything is built.
python3 -c '
import os, sys
release, new, olds = sys.argv[1], sys.argv[2], sys.argv[3:]
given = [new] + olds
roles = ["NEWDIR"] + (["OLDDIR"] if len(olds) == 1 else ["OLDDIR %d" % (k + 1) for k in range(len(olds))])
real = [os.path.realpath(f) for f in given]
def within(outer, inner):
    return inner == outer or inner.startswith(outer.rstrip("/") + "/")
bad = 0
for i in range(len(given)):
    for j in range(len(given)):
        if i == j or real[i] == real[j] or not within(real[j], real[i]):
            continue
        print("make-patch: %s: %s is inside %s %s: a release\x27s folders must not hold one another"
              % (given[i], roles[i], roles[j], given[j]), file=sys.stderr)
        bad = 1
for i in range(len(given)):
    if within(real[i], os.path.realpath(release)):
        print("make-patch: %s: %s holds the release file %s: keep the release\x27s files out of the game\x27s folders"
              % (given[i], roles[i], release), file=sys.stderr)
        bad = 1
sys.exit(bad)
' "$release" "$new" "${olds[@]}" || exit 1
[ ! -d "$output" ] || refuse "$output: is a folder; give the patch a file's name (-o)"
[ -d "$(dirname "$output")" ] || refuse "$(dirname "$output"): no such folder (for -o $output)"
release=$(cd "$(dirname "$release")" && pwd)/$(basename "$release")
name=$(basename "$(dirname "$release")")
here=$build/releases/$name
# The release's path and its build folder go to CMake, which reads ';' as a
# list and '$', '"', '\' and line ends as its own syntax.
for pair in "release file:$release" "build folder:$here"; do
  path=${pair#*:}
  case "$path" in
    *[\;\$\"\\]*|*$'\n'*|*$'\r'*)
      path=${path//$'\n'/'\n'}
      refuse "${path//$'\r'/'\r'}: the ${pair%%:*}'s path holds ';', '\$', '\"', '\\' or a line end, which the build cannot take; rename the folder" ;;
  esac
done
mkdir -p "$here"

# What went into a patch: this checkout's sources (each tracked file's
# blob, and what differs from them), the arguments, and every entry of the
# release's folder, the old folders and NEWDIR with its size, times and file
# number (a write changes the change time, which no program can set back).
# Empty outside a git checkout: then nothing is taken as unchanged.
inputs_record() {
  git -c safe.directory="$top" -C "$top" rev-parse --git-dir >/dev/null 2>&1 || return 0
  {
    echo "make-patch record 1"
    git -c safe.directory="$top" -C "$top" ls-files -s
    git -c safe.directory="$top" -C "$top" diff --no-ext-diff HEAD | sha256sum
    (cd "$top" && git -c safe.directory="$top" ls-files -z --others --exclude-standard | xargs -0 -r sha256sum)
    # The patch itself, its log and its trial file are no input, wherever
    # they lie.
    python3 -c '
import os, sys
skip = {os.path.realpath(sys.argv[1] + tail) for tail in ("", ".log", ".unverified")}
print("\n".join(sys.argv[2:]))
for folder in sys.argv[2:]:
    print("folder", folder)
    rows = []
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            if os.path.realpath(path) in skip:
                continue
            st = os.lstat(path)
            rows.append("%s\t%o\t%d\t%d\t%d\t%d" % (os.path.relpath(path, folder), st.st_mode, st.st_size,
                                                  st.st_mtime_ns, st.st_ctime_ns, st.st_ino))
    print("\n".join(sorted(rows)))
' "$output" "$(dirname "$release")" "$new" "${olds[@]}"
  } | sha256sum | cut -d' ' -f1
}
record=$here/made.record
inputs=$(inputs_record)
if [ "$rebuild" = 0 ] && [ -n "$inputs" ] && [ -f "$record" ] && [ -f "$output" ] &&
  [ "$(cat "$record")" = "$inputs $(sha256sum <"$output" | cut -d' ' -f1)" ]; then
  echo "make-patch: $output is up to date: nothing went into it changed since it was made and verified (--rebuild makes it again)"
  echo "make-patch: this release's wyxpack, for list and verify: $here/native/builder/wyxpack"
  exit 0
fi
rm -f "$record"

bash "$top/scripts/setup.sh"
. "$top/scripts/quiet_build.sh"

# wyxpack of any release plans; the steps then become part of this release.
# Without a plan the option is given empty, so that none stays in the build
# folders from an earlier run.
steps_option=(-DWYX_RELEASE_STEPS=)
# The difference streams plan makes are kept for build, which then need not
# make them again, and for the next make-patch of this release: plan and
# build take a kept stream only once it rebuilds its new file from its old
# one, and verify replays the final patch whatever was kept.
streams=$here/streams
mkdir -p "$streams"
# Every stream this run takes or makes is newer than this mark; once the
# patch is verified, the streams older than it serve no file of this
# release any more and are cleared.
streams_mark=$here/streams.mark
touch "$streams_mark"
if ! grep -q '^[[:space:]]*\[\[file\]\]' "$release"; then
  echo "make-patch: planning the file steps from ${olds[*]} and $new"
  # What the release file keeps, for plan: no removal step for those. An
  # unreadable release file is left for the generator to refuse.
  keep_options=()
  while IFS= read -r -d '' kept; do
    keep_options+=(--keep "$kept")
  done < <(python3 -c '
import sys, tomllib
try:
    with open(sys.argv[1], "rb") as f:
        keep = tomllib.load(f).get("installation", {}).get("keep", [])
except Exception:
    keep = []
for name in keep if isinstance(keep, list) else []:
    if isinstance(name, str):
        sys.stdout.write(name + "\0")
' "$release")
  cmake -S "$top" -B "$build/tool" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWYX_SANITIZE=OFF -DWYX_TESTS=OFF >/dev/null
  quiet_build "$build/tool" -j "$jobs" --target wyxpack
  "$build/tool/builder/wyxpack" plan "${old_options[@]}" --new "$new" "${keep_options[@]}" \
    -o "$here/steps.toml" --streams "$streams"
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
"$wyx" build --stub "$here/windows/wyxpatch.exe" --new "$new" "${old_options[@]}" -o "$trial" --streams "$streams"
echo "make-patch: verifying it (every step's line: $output.log)"
if ! "$wyx" verify "$trial" "${old_options[@]}" --new "$new" "${verbose[@]}" --log "$output.log"; then
  rm -f "$trial"
  echo "make-patch: the patch does not give NEWDIR's files; nothing written to $output" >&2
  exit 2
fi
mv -f "$trial" "$output"
find "$streams" -maxdepth 1 -type f ! -newer "$streams_mark" -delete
rm -f "$streams_mark"
[ -z "$inputs" ] || echo "$inputs $(sha256sum <"$output" | cut -d' ' -f1)" >"$record"
echo "make-patch: $output is ready (sign it before you ship it: docs/making-a-patch.md)"
echo "make-patch: this release's wyxpack, for list and verify: $wyx"
