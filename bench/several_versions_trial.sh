#!/usr/bin/env bash
# One patcher for three old versions at a player's scale, as a publisher
# makes it and players run it: the folders of several_versions_tree.py
# (2.0, 1.9, 2.0b and NEWDIR 2.1, about 316 files, an archive of ARCHIVE_MIB
# MiB) through scripts/make-patch.sh with three --old, then the patch run by
# the test driver under Wine on an installation of each old version.
# Prints the figures (make-patch's time and lines, made again with nothing
# changed and with --rebuild, plan, build, verify, plan's peak memory with three
# old folders against one, each run, the patcher's peak memory, the patch
# against the three separate patches, the same release made by the Windows
# wyxpack.exe) and stops at the first check that fails:
#   each installation becomes NEWDIR exactly (the kept save aside), the
#   removed files and the folders they leave empty gone, the moved trailer
#   under 1 KB of payload; an installation with an edited grafika.ini is
#   refused before anything is written (tree and modification times as they
#   were, the file named) and finishes once the file is restored; a second
#   run writes nothing; a patcher killed at several moments leaves every
#   file old, new or (removed) absent, and a second run finishes.
# Usage: bash bench/several_versions_trial.sh [WORK_DIR] [ARCHIVE_MIB]
# (default $WYX_BUILD/several-versions-trial, 450): about 9 x (ARCHIVE_MIB +
# 180) MB of disk, a few minutes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WYX_BUILD:-$top/build}
work=${1:-$build/several-versions-trial}
mib=${2:-450}
jobs=${WYX_JOBS:-6}
fail() { echo "several versions trial: $*" >&2; exit 1; }

bash "$top/scripts/setup.sh"
# GNU time, for peak memory.
[ -x /usr/bin/time ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
cmake -S "$top" -B "$build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build/windows" -j "$jobs" --target wyx_driver >/dev/null
. "$top/scripts/wine-env.sh"
wine_env_up "$build/windows"
key='HKLM\Software\Wydawca\Rajd Żubrów (próba)'
trap '"$build/windows/wine-run.sh" reg delete "$key" /f >/dev/null 2>&1 || true; wine_env_down' EXIT
win() { "$build/windows/wine-run.sh" "$@"; }
now() { date +%s.%N; }
since() { printf '%.1f' "$(echo "$(now) - $1" | bc)"; }

mkdir -p "$work"
work=$(cd "$work" && pwd)
# The patcher's Wine process: its command line is the patch's Windows path.
patcher="^Z:$(printf '%s' "$work" | sed 's/[^A-Za-z0-9_-]/./g').patch\.exe"
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m), Wine $(wine --version 2>/dev/null), archive $mib MiB"
python3 "$top/bench/several_versions_tree.py" "$work" "$mib"
olds=("$work/2.0" "$work/1.9" "$work/2.0b")
new=$work/2.1
echo "installed: 2.0 $(du -sm "$work/2.0" | cut -f1) MB, 2.1 $(du -sm "$new" | cut -f1) MB in $(find "$new" -type f | wc -l) files"

# release NAME: a release file of its own folder (its build folders are
# $work/build/releases/NAME); for only-VERSION, without the keep list when
# that version has no save.
release() {
  mkdir -p "$work/release/$1"
  printf 'Rajd Żubrów 2.1\r\nNowe trasy i poprawki.\r\n' >"$work/release/$1/notes.txt"
  cat >"$work/release/$1/release.toml" <<'EOF'
[product]
name = "Rajd Żubrów"
version = "2.1"

[installation]
registry_key = 'Software\Wydawca\Rajd Żubrów (próba)'
registry_value = "Folder"
keep = ['Zapis\gra.sav']

[patcher]
mutex = "WYXPATCHMUTEX 2.1 Rajd Żubrów (próba)"
file_version = [2, 1, 0, 9]
release_notes = "notes.txt"

[[registry]]
root = "HKLM"
key = 'Software\Wydawca\Rajd Żubrów (próba)'
value = "Wersja"
data = "2.1"
EOF
  # A keep entry names a file some old folder has: 2.0b has no save.
  [ ! -d "$work/${1#only-}" ] || [ -e "$work/${1#only-}/Zapis/gra.sav" ] ||
    sed -i "/^keep = /d" "$work/release/$1/release.toml"
}

# The patch for all three, in one command; then each phase on its own.
release trial
start=$(now)
WYX_JOBS=$jobs WYX_BUILD=$work/build bash "$top/scripts/make-patch.sh" --release "$work/release/trial/release.toml" \
  --old "${olds[0]}" --old "${olds[1]}" --old "${olds[2]}" --new "$new" -o "$work/patch.exe" >"$work/make.out"
make_s=$(since "$start")
make_lines=$(wc -l <"$work/make.out")
# Made again: with nothing changed (up to date, untouched), then with
# --rebuild (from the streams the first run kept): the same bytes.
cp "$work/patch.exe" "$work/first.exe"
start=$(now)
WYX_JOBS=$jobs WYX_BUILD=$work/build bash "$top/scripts/make-patch.sh" --release "$work/release/trial/release.toml" \
  --old "${olds[0]}" --old "${olds[1]}" --old "${olds[2]}" --new "$new" -o "$work/patch.exe" >"$work/make-again.out"
again_make_s=$(since "$start")
grep -q 'is up to date' "$work/make-again.out" || fail "made again with nothing changed, the patch was not up to date"
start=$(now)
WYX_JOBS=$jobs WYX_BUILD=$work/build bash "$top/scripts/make-patch.sh" --release "$work/release/trial/release.toml" \
  --old "${olds[0]}" --old "${olds[1]}" --old "${olds[2]}" --new "$new" -o "$work/patch.exe" --rebuild \
  >"$work/make-rebuild.out"
rebuild_make_s=$(since "$start")
cmp -s "$work/first.exe" "$work/patch.exe" || fail "made again with --rebuild, the patch has other bytes"
here=$work/build/releases/trial
wyx=$here/native/builder/wyxpack
old_options=(--old "${olds[0]}" --old "${olds[1]}" --old "${olds[2]}")
rm -rf "$work/streams" && mkdir "$work/streams"
start=$(now)
/usr/bin/time -f '%M' -o "$work/plan3.kb" "$work/build/tool/builder/wyxpack" plan "${old_options[@]}" --new "$new" \
  --keep 'Zapis\gra.sav' -o "$work/steps.toml" --streams "$work/streams" >/dev/null 2>"$work/plan.err"
plan_s=$(since "$start")
# Plan's peak memory with the first old folder alone, against the three.
/usr/bin/time -f '%M' -o "$work/plan1.kb" "$work/build/tool/builder/wyxpack" plan --old "${olds[0]}" --new "$new" \
  --keep 'Zapis\gra.sav' -o "$work/steps-one.toml" >/dev/null 2>&1 || fail "plan with one old folder failed"
plan1_kb=$(tail -1 "$work/plan1.kb") plan3_kb=$(tail -1 "$work/plan3.kb")
cmp -s "$work/steps.toml" "$here/steps.toml" || fail "plan made other steps the second time"
start=$(now)
"$wyx" build --stub "$here/windows/wyxpatch.exe" --new "$new" "${old_options[@]}" -o "$work/again.exe" \
  --streams "$work/streams" >/dev/null
build_s=$(since "$start")
start=$(now)
"$wyx" build --stub "$here/windows/wyxpatch.exe" --new "$new" "${old_options[@]}" -o "$work/again2.exe" >/dev/null
build_all_s=$(since "$start")
cmp -s "$work/again.exe" "$work/patch.exe" || fail "the same release gave another patch"
cmp -s "$work/again2.exe" "$work/patch.exe" || fail "build without plan's streams gave another patch"
start=$(now)
"$wyx" verify "$work/patch.exe" "${old_options[@]}" --new "$new" >"$work/verify.out"
verify_s=$(since "$start")
grep -h 'steps.toml:' "$work/make.out" "$work/plan.err" | head -1

# The moved trailer: a chunk of copy commands only.
"$wyx" list "$work/patch.exe" >"$work/list.out"
row=$(grep -F 'diff' "$work/list.out" | grep -F '(Filmy\Dodatki\Zwiastun.bik from Filmy\Zwiastun.bik, old 1)') ||
  fail "list shows no chunk of the moved trailer"
moved=$(printf '%s\n' "$row" | awk '{print $4}')
[ "$moved" -lt 1024 ] || fail "the moved trailer costs $moved bytes of payload"
# The music, moved and changed: a difference stream from its old name.
row=$(grep -E 'diff [0-9]+ \(Dane.Muzyka.temat\.ogg from Muzyka.temat\.ogg, old 1\)' "$work/list.out") ||
  fail "list shows no difference stream of the moved and changed music from its old name"
music=$(printf '%s\n' "$row" | awk '{print $4}')

# The same release made on Windows: this release's wyxpack.exe under Wine.
cmake --build "$here/windows" -j "$jobs" --target wyxpack >/dev/null
wpath() { win winepath -w "$1" | tr -d '\r'; }
wold=()
for old in "${olds[@]}"; do wold+=(--old "$(wpath "$old")"); done
start=$(now)
win "$here/windows/builder/wyxpack.exe" plan "${wold[@]}" --new "$(wpath "$new")" --keep 'Zapis\gra.sav' \
  -o "$(wpath "$work/steps-win.toml")" >/dev/null 2>&1 || fail "wyxpack.exe plan failed"
win_plan_s=$(since "$start")
start=$(now)
win "$here/windows/builder/wyxpack.exe" build --stub "$(wpath "$here/windows/wyxpatch.exe")" --new "$(wpath "$new")" \
  "${wold[@]}" -o "$(wpath "$work/patch-win.exe")" >/dev/null 2>&1 || fail "wyxpack.exe build failed"
win_build_s=$(since "$start")
cmp -s "$work/patch-win.exe" "$work/patch.exe" || fail "wyxpack.exe made another patch than wyxpack"
start=$(now)
win "$here/windows/builder/wyxpack.exe" verify "$(wpath "$work/patch-win.exe")" "${wold[@]}" --new "$(wpath "$new")" \
  >"$work/verify-win.out" 2>&1 || fail "wyxpack.exe verify failed"
win_verify_s=$(since "$start")

# A patch for each old version alone, for the sizes.
separate=()
for v in 2.0 1.9 2.0b; do
  release "only-$v"
  WYX_JOBS=$jobs WYX_BUILD=$work/build bash "$top/scripts/make-patch.sh" --release "$work/release/only-$v/release.toml" \
    --old "$work/$v" --new "$new" -o "$work/patch-$v.exe" >/dev/null
  separate+=("$(stat -c %s "$work/patch-$v.exe")")
done

# install NAME FROM: $work/install-NAME, a copy of FROM, registered.
install() {
  rm -rf "$work/install-$1"
  cp -r "$2" "$work/install-$1"
  win reg add "$key" /v Folder /t REG_SZ /d "$(wpath "$work/install-$1")" /f >/dev/null
}
# run NAME: the patch through its dialog on the installation registered
# last; its output in run-NAME.out, its wall seconds in $run_s and the
# patcher's peak resident memory (VmHWM of its Wine process) in $peak_kb.
run() {
  rm -f "$work/peak"
  (peak=0
   while :; do
     for p in $(pgrep -f "$patcher" || true); do
       h=$(awk '/VmHWM/{print $2}' "/proc/$p/status" 2>/dev/null || true)
       if [ -n "$h" ] && [ "$h" -gt "$peak" ]; then peak=$h; echo "$peak" >"$work/peak"; fi
     done
     sleep 0.05
   done) &
  local poller=$! start
  start=$(now)
  WYX_DRIVER_CHECK_SILENCE=1 WYX_DRIVER_TITLE='Rajd Żubrów - PATCH 2.1' win "$build/windows/tests/e2e/wyx_driver.exe" "$work/patch.exe" |
    tr -d '\r' | iconv -f cp1250 -t utf-8 >"$work/run-$1.out" || true
  run_s=$(since "$start")
  kill "$poller"
  wait "$poller" 2>/dev/null || true
  peak_kb=$(cat "$work/peak" 2>/dev/null || echo "?")
}
success='verdict: Uaktualnienie gry Rajd Żubrów zakończone pomyślnie'
failure='verdict: Uaktualnienie gry Rajd Żubrów nie powiodło się'
# expect FROM NAME: install NAME is NEWDIR with FROM's kept save.
expect() {
  rm -rf "$work/expected"
  cp -r "$new" "$work/expected"
  [ ! -e "$1/Zapis" ] || cp -r "$1/Zapis" "$work/expected/"
  diff -r "$work/expected" "$work/install-$2" >/dev/null || fail "$2: the installation differs from NEWDIR"
}
times() { (cd "$work/install-$1" && find . -printf '%p %T@ %s\n' | sort); }

runs= kills=
for v in 2.0 1.9 2.0b; do
  install "$v" "$work/$v"
  run "$v"
  grep -qxF "$success" "$work/run-$v.out" || fail "$v: no success verdict"
  expect "$work/$v" "$v"
  silence=$(sed -n 's/^check: longest wait for WM_NULL \([0-9]*\) ms, \([0-9]*\) ms.*/\1 ms silent at most in \2 ms/p' "$work/run-$v.out")
  runs="$runs $v ${run_s} s (peak ${peak_kb} kB; check: ${silence:-?});"
  [ "$v" != 2.0 ] || full=$run_s
done

times 2.0b >"$work/times-before"
sleep 1
run again
grep -qxF "$success" "$work/run-again.out" || fail "second run: no success verdict"
times 2.0b >"$work/times-after"
diff "$work/times-before" "$work/times-after" >/dev/null || fail "the second run changed modification times"
again_s=$run_s

# The player's own graphics settings: the patch changes that file, and this
# release does not keep it (keep lists the save alone), so the edit refuses
# the update whatever plan's streams of it.
install edited "$work/2.0"
printf '[grafika]\r\nrozdzielczosc = 1920x1080\r\ncienie = 1\r\n' >"$work/install-edited/Konfiguracja/grafika.ini"
rm -rf "$work/edited-before"
cp -rp "$work/install-edited" "$work/edited-before"
times edited >"$work/times-before"
sleep 1
run edited
grep -qxF "$failure" "$work/run-edited.out" || fail "edited: no failure verdict"
grep -q 'Konfiguracja.grafika\.ini' "$work/run-edited.out" || fail "edited: grafika.ini is not named"
diff -r "$work/edited-before" "$work/install-edited" >/dev/null || fail "edited: files were written"
times edited >"$work/times-after"
diff "$work/times-before" "$work/times-after" >/dev/null || fail "edited: modification times changed"
refused_s=$run_s
cp "$work/2.0/Konfiguracja/grafika.ini" "$work/install-edited/Konfiguracja/grafika.ini"
run restored
grep -qxF "$success" "$work/run-restored.out" || fail "restored: no success verdict"
expect "$work/2.0" edited

# killcheck.py INSTALL OLD NEW: every file of INSTALL holds OLD's or NEW's
# content, or is absent where one of them lacks it; prints the counts.
cat >"$work/killcheck.py" <<'EOF'
import filecmp, os, sys
inst, old, new = sys.argv[1:4]
def files(top):
    return {os.path.relpath(os.path.join(d, f), top) for d, _, fs in os.walk(top) for f in fs}
bad = 0
state = {"old": 0, "new": 0, "absent": 0}
for name in sorted(files(inst) | files(old) | files(new)):
    path = os.path.join(inst, name)
    if os.path.basename(name).startswith("wyx") and name.endswith(".tmp"):
        continue
    if not os.path.exists(path):
        state["absent"] += 1
        bad += os.path.exists(os.path.join(old, name)) and os.path.exists(os.path.join(new, name))
        continue
    same = [d for d in (new, old)
            if os.path.exists(os.path.join(d, name)) and filecmp.cmp(path, os.path.join(d, name), shallow=False)]
    if same:
        state["new" if same[0] == new else "old"] += 1
    else:
        print("neither old nor new:", name)
        bad += 1
print("%(new)d new, %(old)d old, %(absent)d absent" % state)
sys.exit(1 if bad else 0)
EOF
# Killed at a quarter, half, three quarters and nine tenths of a run on 2.0.
for part in 0.25 0.5 0.75 0.9; do
  install killed "$work/2.0"
  delay=$(echo "$full * $part" | bc)
  (for i in $(seq 1 400); do
     p=$(pgrep -f "$patcher" | head -1 || true)
     [ -n "$p" ] && break
     sleep 0.02
   done
   sleep "$delay"
   kill -9 "$p" 2>/dev/null || true) &
  killer=$!
  run killed
  wait "$killer" || true
  state=$(python3 "$work/killcheck.py" "$work/install-killed" "$work/2.0" "$new") ||
    fail "killed after $delay s: a file is neither old nor new"
  run finished
  grep -qxF "$success" "$work/run-finished.out" || fail "killed after $delay s: the next run did not finish"
  expect "$work/2.0" killed
  kills="$kills $(printf '%.1f' "$delay") s: $state;"
done

total=$(stat -c %s "$work/patch.exe")
sum=$((separate[0] + separate[1] + separate[2]))
echo "make-patch, three --old: $make_s s (planning, building the release's patcher and wyxpack, the patch, verifying), $make_lines lines of output"
echo "made again: nothing changed $again_make_s s ($(echo "scale=2; $again_make_s / $make_s" | bc) x, up to date); --rebuild $rebuild_make_s s ($(echo "scale=2; $rebuild_make_s / $make_s" | bc) x), the same bytes"
echo "phases: plan $plan_s s, build $build_s s with plan's streams ($build_all_s s without), verify $verify_s s (three folders)"
echo "plan's peak memory: three old folders $((plan3_kb / 1024)) MiB, the first alone $((plan1_kb / 1024)) MiB:" \
  "$(echo "scale=2; $plan3_kb / $plan1_kb" | bc) x"
echo "wyxpack.exe under Wine: plan $win_plan_s s, build $win_build_s s, the same bytes, verify $win_verify_s s (three folders, exit 0)"
echo "patcher runs under Wine:$runs second run $again_s s; refused (edited grafika.ini) $refused_s s"
echo "patch: $total bytes; separate patches 2.0 ${separate[0]}, 1.9 ${separate[1]}, 2.0b ${separate[2]} (sum $sum):" \
  "$(echo "scale=2; $total * 100 / $sum" | bc) % of the sum, $(echo "scale=2; $total / ${separate[0]}" | bc) x the 2.0 patch"
echo "moved trailer: $moved bytes of payload; moved and changed music (4,200,000 bytes): $music bytes"
echo "killed after (files then):$kills each finished by the next run"
