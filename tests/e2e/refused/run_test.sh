#!/usr/bin/env bash
# What scripts/make-patch.sh refuses before it says "ready", each row with
# the exact lines it prints: its own command line, release folders the build
# cannot take, and the shapes of OLDDIR and NEWDIR that a patch cannot carry
# to a player's Windows (refused by wyxpack plan, naming the paths). No row
# writes the patch.
# Usage: run_test.sh SOURCE_DIR WORK_DIR
set -u
top=$1 work=$2
release=$top/tests/e2e/next_release/release.toml
usage="usage: bash scripts/make-patch.sh --release RELEASE.toml --old OLDDIR [--old OLDDIR]... --new NEWDIR -o PATCH.exe [--verbose] [--rebuild]"
rm -rf "$work"
mkdir -p "$work"
export WYX_BUILD=$work/build
failures=0

# check WHAT CODE EXPECTED ARGS...: make-patch with ARGS exits with CODE, and
# the lines "make-patch: ..." and "wyxpack: ..." on its error output are
# EXPECTED (lines), and no patch is written.
check() {
  local what=$1 code=$2 expected=$3
  shift 3
  rm -f "$work/patch.exe"
  timeout 600 bash "$top/scripts/make-patch.sh" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  local lines
  lines=$(grep -E '^(make-patch|wyxpack): ' "$work/err")
  if [ "$got" -ne "$code" ] || [ "$lines" != "$expected" ] || [ -e "$work/patch.exe" ]; then
    echo "FAILED: $what: exit $got (want $code)"
    echo "--- printed:"; cat "$work/err"
    echo "--- wanted:"; printf '%s\n' "$expected"
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

# folders NAME: fresh empty $work/NAME/old and $work/NAME/new.
folders() {
  rm -rf "$work/$1"
  mkdir -p "$work/$1/old" "$work/$1/new"
  old=$work/$1/old new=$work/$1/new
}

folders args
check "--release without a value" 1 "make-patch: --release needs a value; $usage" --release
check "-o without a value" 1 "make-patch: -o needs a value; $usage" --release "$release" --old "$old" --new "$new" -o
mkdir -p "$work/a folder"
check "-o naming a folder" 1 "make-patch: $work/a folder: is a folder; give the patch a file's name (-o)" \
  --release "$release" --old "$old" --new "$new" -o "$work/a folder"
for bad in 'wydanie;2' 'wydanie$2'; do
  mkdir -p "$work/$bad"
  cp "$release" "$top/tests/e2e/next_release/notes.txt" "$work/$bad/"
  check "a release folder named $bad" 1 "make-patch: $work/$bad/release.toml: the release file's path holds ';', '\$', '\"', '\\' or a line end, which the build cannot take; rename the folder" \
    --release "$work/$bad/release.toml" --old "$old" --new "$new" -o "$work/patch.exe"
done

folders old-folders-string
mkdir -p "$work/old-folders-string/release"
cp "$top/tests/e2e/next_release/notes.txt" "$work/old-folders-string/release/"
{ cat "$release"; printf "\n[build]\nold_folders = '../old'\n"; } >"$work/old-folders-string/release/release.toml"
check "[build] old_folders as a string, not a list" 1 \
  "make-patch: $work/old-folders-string/release/release.toml: [build] old_folders must be a list of folder names, such as old_folders = ['../1.0']" \
  --release "$work/old-folders-string/release/release.toml" --new "$new" -o "$work/patch.exe"

folders nested
mkdir "$old/nowa" && echo a >"$old/nowa/a.dat" && echo a >"$old/a.dat"
check "NEWDIR inside OLDDIR" 1 \
  "make-patch: $old/nowa: NEWDIR is inside OLDDIR $old: a release's folders must not hold one another" \
  --release "$release" --old "$old" --new "$old/nowa" -o "$work/patch.exe"
check "OLDDIR inside NEWDIR, and beside a second OLDDIR" 1 \
  "make-patch: $old/nowa: OLDDIR 2 is inside NEWDIR $old/.: a release's folders must not hold one another
make-patch: $old/nowa: OLDDIR 2 is inside OLDDIR 1 $old: a release's folders must not hold one another" \
  --release "$release" --old "$old" --old "$old/nowa" --new "$old/." -o "$work/patch.exe"

folders old-folders-dot
mkdir -p "$work/old-folders-dot/release"
cp "$top/tests/e2e/next_release/notes.txt" "$work/old-folders-dot/release/"
{ cat "$release"; printf "\n[build]\nold_folders = ['.']\n"; } >"$work/old-folders-dot/release/release.toml"
check "[build] old_folders = ['.'], the release's own folder" 1 \
  "make-patch: $work/old-folders-dot/release/.: OLDDIR holds the release file $work/old-folders-dot/release/release.toml: keep the release's files out of the game's folders" \
  --release "$work/old-folders-dot/release/release.toml" --new "$new" -o "$work/patch.exe"

# A keep entry names a file of an old folder: a folder would lose every save
# in it that still holds the shipped content, and a name no old folder has
# keeps nothing.
folders keep-entries
mkdir -p "$work/keep-entries/release" "$old/Zapis/Stare"
cp "$top/tests/e2e/next_release/notes.txt" "$work/keep-entries/release/"
sed "s|^registry_value = \"Folder\"|&\nkeep = ['Zapis', 'Zapis\\\\brak.sav']|" "$release" \
  >"$work/keep-entries/release/release.toml"
echo zapis >"$old/Zapis/Stare/gra.sav"
echo x >"$old/Gra.exe"
echo y >"$new/Gra.exe"
check "keep entries naming a folder and a file no old folder has" 1 \
  "wyxpack: --keep Zapis: is a folder of $old/Zapis, not a file; keep lists files, each by its own name (such as Zapis\\Stare\\gra.sav)
wyxpack: --keep Zapis\\brak.sav: no old folder has this file; keep lists files of the old folders by their names, '\\' between folders" \
  --release "$work/keep-entries/release/release.toml" --old "$old" --new "$new" -o "$work/patch.exe"

folders file-to-folder
echo plik >"$old/Data"
mkdir "$new/Data" && echo x >"$new/Data/x.dat"
check "a file of OLDDIR that becomes a folder" 1 \
  "wyxpack: $new/Data: a folder, but $old/Data is a file: no step can remove the file to make the folder" \
  --release "$release" --old "$old" --new "$new" -o "$work/patch.exe"

folders folder-to-file
mkdir "$old/Data" && echo x >"$old/Data/x.dat"
echo plik >"$new/Data"
check "a folder of OLDDIR that becomes a file" 1 \
  "wyxpack: $new/Data: a file, but $old/Data is a folder: no step can remove the folder to make the file" \
  --release "$release" --old "$old" --new "$new" -o "$work/patch.exe"

folders temporary-name
echo x >"$new/wyx1.tmp"
check "a new file named like the patcher's temporary files" 1 \
  "wyxpack: $new/wyx1.tmp: is named like the patcher's temporary files (wyx, 1 to 4 hex digits, .tmp), which it deletes as leftovers" \
  --release "$release" --old "$old" --new "$new" -o "$work/patch.exe"

folders device-names
echo x >"$new/CON .txt"
echo x >"$new/con  .dat"
mkdir "$new/Data" && echo x >"$new/Data/AUX .x"
check "device names with blanks before the extension" 1 \
  "wyxpack: $new/CON .txt: is read as the device name CON on Windows
wyxpack: $new/Data/AUX .x: is read as the device name AUX on Windows
wyxpack: $new/con  .dat: is read as the device name CON on Windows" \
  --release "$release" --old "$old" --new "$new" -o "$work/patch.exe"

folders special
echo x >"$new/Gra.exe"
mkdir "$new/Saves" "$new/Kolejka"
mkfifo "$new/Kolejka/fifo"
ln -s /etc/passwd "$new/haslo.txt"
check "an empty folder, a folder holding only a FIFO, a link out of NEWDIR" 1 \
  "wyxpack: $new/Kolejka/fifo: neither a file nor a folder (a FIFO, a socket or a device)
wyxpack: $new/Saves: an empty folder; the patch cannot make empty folders
wyxpack: $new/haslo.txt: a symbolic link; give the file or folder itself" \
  --release "$release" --old "$old" --new "$new" -o "$work/patch.exe"

[ "$failures" -eq 0 ] || { echo "refused: $failures rows failed"; exit 1; }
echo "refused: every row refused with its lines"
