#!/bin/sh
# The next release as a publisher makes it, end to end under Wine: two
# folders (make_folders.py) and release.toml through scripts/make-patch.sh,
# then the patch run through its real dialog by the driver on an
# installation registered under the release's own key. Passes when the run
# ends with the release's success text, every step logged " OK", the
# installation holds exactly NEWDIR's files (the one file only OLDDIR had
# removed), and the registry steps set their values.
# Usage: run_test.sh SOURCE_DIR WINDOWS_BUILD_DIR WORK_DIR
set -eu
top=$1 build=$2 work=$3
here=$top/tests/e2e/next_release
key='HKLM\Software\Wydawca\Rajd Żubrów'
title='Rajd Żubrów - PATCH 2.1'

rm -rf "$work"
mkdir -p "$work"
python3 "$here/make_folders.py" "$work/old" "$work/new"
WYX_BUILD=$work/build bash "$top/scripts/make-patch.sh" --release "$here/release.toml" \
  --old "$work/old" --new "$work/new" -o "$work/patch.exe"

cp -r "$work/old" "$work/install"
folder=$("$build/wine-run.sh" winepath -w "$work/install" | tr -d '\r')
"$build/wine-run.sh" reg add "$key" /v Folder /t REG_SZ /d "$folder" /f >/dev/null
trap '"$build/wine-run.sh" reg delete "$key" /f >/dev/null 2>&1 || true' EXIT

out=$(WYX_DRIVER_TITLE=$title "$build/wine-run.sh" "$build/tests/e2e/wyx_driver.exe" "$work/patch.exe" |
      tr -d '\r' | iconv -f cp1250 -t utf-8)
printf '%s\n' "$out"
fail() { echo "next release: $*" >&2; exit 1; }
printf '%s\n' "$out" | grep -qx 'verdict: Uaktualnienie gry Rajd Żubrów zakończone pomyślnie' ||
  fail "no success verdict"
steps=$(printf '%s\n' "$out" | grep -c '\.\.\. OK$' || true)
[ "$steps" -eq 9 ] || fail "$steps steps logged OK, not 9 (6 files, 1 removal, 2 registry values)"
printf '%s\n' "$out" | grep -q "Dane.Trasy.Łódź.dat\"\.\.\. OK$" || fail "the Polish name is not in the log"

[ ! -e "$work/install/stary.log" ] || fail "the file only OLDDIR had stays"
diff -r "$work/new" "$work/install" || fail "the installation differs from NEWDIR"
"$build/wine-run.sh" reg query "$key" /v Wersja | tr -d '\r' | grep -q 'REG_SZ *2\.1$' ||
  fail "the registry step did not set Wersja"

# The same release folder given again, now with a [[file]] table of its own
# (no plan, and no steps file left in the build folders by the planned run),
# whose NEWDIR turns a file of OLDDIR into a folder: verify refuses it,
# naming both paths, and no patch is written.
again=$work/again/next_release
mkdir -p "$again"
cp "$here/notes.txt" "$again/"
{ cat "$here/release.toml"; printf '\n[[file]]\nkind = "extract"\nname = %s\nchunk = 0\n' "'Dane\\mapa.dat\\x.dat'"; } \
  >"$again/release.toml"
cp -r "$work/new" "$work/new2"
rm "$work/new2/Dane/mapa.dat"
mkdir "$work/new2/Dane/mapa.dat"
echo x >"$work/new2/Dane/mapa.dat/x.dat"
code=0
WYX_BUILD=$work/build bash "$top/scripts/make-patch.sh" --release "$again/release.toml" \
  --old "$work/old" --new "$work/new2" -o "$work/patch2.exe" 2>"$work/again.err" || code=$?
cat "$work/again.err"
[ "$code" -eq 2 ] || fail "make-patch exited $code over a file that becomes a folder, not 2"
grep -Fxq "wyxpack: $work/new2/Dane/mapa.dat: a folder, but $work/old/Dane/mapa.dat is a file: no step can remove the file to make the folder" \
  "$work/again.err" || fail "verify did not name the file that becomes a folder"
[ ! -e "$work/patch2.exe" ] || fail "a patch was written over a file that becomes a folder"
echo "next release: the update made from two folders installed under Wine; a file that becomes a folder is refused"
