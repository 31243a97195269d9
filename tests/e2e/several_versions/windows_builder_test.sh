#!/bin/bash
# The publisher on Windows: the release of make_folders.py (three old
# versions, 1.9, 2.0 and 2.0b, and NEWDIR 2.1) planned, built, listed and
# verified by that release's wyxpack.exe under Wine, with Windows paths,
# against what scripts/make-patch.sh makes of it natively. Passes when:
#   wyxpack.exe plan writes the same steps (the comment lines, which name
#   the folders, aside);
#   wyxpack.exe build, with no stream kept from plan, writes the very bytes
#   of make-patch's patch;
#   wyxpack.exe list reads that patch and shows the moved file's source;
#   wyxpack.exe verify replays it on each old folder and exits 0, and exits 2
#   against a NEWDIR with one byte changed;
#   wyxpack.exe verify --installation says each old folder alone would
#   become new (exit 0), NEWDIR is new already (exit 0), and a copy with an
#   edited or a missing file would be refused, naming it (exit 2).
# Usage: windows_builder_test.sh SOURCE_DIR WINDOWS_BUILD_DIR WORK_DIR
set -eu
top=$1 build=$2 work=$3
here=$top/tests/e2e/several_versions
fail() { echo "windows builder: $*" >&2; exit 1; }

. "$here/release_fixture.sh"
release_fixture "$work" || fail "make-patch failed"

# The release's wyxpack.exe, from the folder where make-patch built its
# patcher.
release=$work/build/releases/several_versions
cmake --build "$release/windows" --target wyxpack >/dev/null
exe=$release/windows/builder/wyxpack.exe
[ -f "$exe" ] || fail "no wyxpack.exe was built in $release/windows"

win() { "$build/wine-run.sh" winepath -w "$1" | tr -d '\r'; }
# wyx ARGS...: wyxpack.exe under Wine, its output without carriage returns.
wyx() { "$build/wine-run.sh" "$exe" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
olds=(--old "$(win "$work/2.0")" --old "$(win "$work/1.9")" --old "$(win "$work/2.0b")")
new=$(win "$work/new")

mkdir -p "$work/streams"
wyx plan "${olds[@]}" --new "$new" --keep 'Zapis\gra.sav' -o "$(win "$work/steps.toml")" \
  --streams "$(win "$work/streams")" >"$work/plan.out" || { cat "$work/plan.out"; fail "plan failed"; }
diff <(grep -v '^#' "$release/steps.toml") <(grep -v '^#' "$work/steps.toml" | tr -d '\r') ||
  fail "wyxpack.exe planned other steps than the native wyxpack"

wyx build --stub "$(win "$release/windows/wyxpatch.exe")" --new "$new" "${olds[@]}" \
  -o "$(win "$work/patch-win.exe")" >"$work/build.out" || { cat "$work/build.out"; fail "build failed"; }
cmp "$work/patch.exe" "$work/patch-win.exe" || fail "wyxpack.exe built other bytes than make-patch"

wyx list "$(win "$work/patch-win.exe")" >"$work/list.out" || { cat "$work/list.out"; fail "list failed"; }
grep -qF 'Filmy\Dodatki\Zwiastun.bik from Filmy\Zwiastun.bik' "$work/list.out" ||
  fail "list does not show the moved trailer's source"

wyx verify "$(win "$work/patch-win.exe")" "${olds[@]}" --new "$new" >"$work/verify.out" ||
  { cat "$work/verify.out"; fail "verify failed"; }
for k in 1 2 3; do
  grep -q "^old folder $k: replayed on " "$work/verify.out" || fail "verify did not replay old folder $k"
done

cp -r "$work/new" "$work/new-changed"
printf 'x' >>"$work/new-changed/Rajd.exe"
status=0
wyx verify "$(win "$work/patch-win.exe")" "${olds[@]}" --new "$(win "$work/new-changed")" >"$work/verify-changed.out" ||
  status=$?
[ "$status" -eq 2 ] || { cat "$work/verify-changed.out"; fail "verify against a changed NEWDIR exited $status, not 2"; }

# One player's folder checked alone: each old version, the new one, an
# edited and a gutted copy, as the patcher would decide them.
# installation NAME CODE TEXT: verify --installation of $work/NAME exits
# CODE and says TEXT.
installation() {
  local out=$work/installation-$1.out status=0
  wyx verify "$(win "$work/patch-win.exe")" --installation "$(win "$work/$1")" --new "$new" >"$out" || status=$?
  [ "$status" -eq "$2" ] || { cat "$out"; fail "verify --installation $1 exited $status, not $2"; }
  grep -qF "$3" "$out" || { cat "$out"; fail "verify --installation $1 does not say: $3"; }
}
for k in 2.0 1.9 2.0b; do
  installation "$k" 0 ": the patch would make this installation the new version: "
done
installation new 0 ": already the new version: the patcher would find nothing to do and write nothing"
cp -r "$work/1.9" "$work/edited"
printf 'x' >>"$work/edited/Rajd.exe"
installation edited 2 "refused: Rajd.exe: another version: "
installation edited 2 ": the patcher would refuse this installation and write nothing: 1 file refused, first Rajd.exe"
# The player's graphics settings, which the keep list names: kept, and the
# rest would become new.
cp -r "$work/1.9" "$work/own-settings"
printf 'cienie = 0\r\n' >>"$work/own-settings/Konfiguracja/grafika.ini"
installation own-settings 0 "(Konfiguracja\grafika.ini): keep: the player changed it, and the keep list keeps it as it is"
installation own-settings 0 ": the patch would make this installation the new version: "
cp -r "$work/2.0" "$work/gutted"
rm "$work/gutted/silnik.dll"
installation gutted 2 "refused: silnik.dll: missing"
cmp "$work/1.9/stary.log" "$work/edited/stary.log" || fail "verify --installation wrote into the folder"

echo "windows builder: wyxpack.exe under Wine planned the same steps, built the same $(stat -c %s "$work/patch.exe") bytes, listed them and verified them on 2.0, 1.9 and 2.0b; a changed NEWDIR gave exit 2; each old version checked alone would become new, an edited and a gutted one would be refused"
