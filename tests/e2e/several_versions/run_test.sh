#!/bin/bash
# One patcher for three old versions, end to end under Wine: the folders of
# make_folders.py (1.9, 2.0, 2.0b and NEWDIR 2.1) and release.toml (with the
# old folders listed in it) through scripts/make-patch.sh, then the patch run by the driver on an installation
# of each old version registered under the release's key. Passes when:
#   each installation becomes NEWDIR exactly (the player's save, which the
#   release keeps, aside), the files 2.1 no longer has gone, the moved
#   trailer rebuilt from its old name in under 1 KB of payload, the music
#   that moved and changed rebuilt from its old name by a difference stream
#   in under 5,000 bytes (of a 50,000-byte file);
#   a file to be removed that the player changed stays, its log line says so;
#   an installation with one edited file is refused before anything is
#   written (tree and modification times as they were, the file named in the
#   log), and the update finishes once the file is restored: Rajd.exe, and
#   Dane/opis.txt, whose streams do not pay (plan makes it a difference step
#   all the same);
#   the player's grafika.ini, which the release keeps: with an old content
#   it gets the new one (each version above); edited, it stays as the player
#   left it, logged, while the rest is updated to the success verdict, and a
#   second run writes nothing; absent, it stays absent, logged;
#   a second run on an updated installation writes nothing and keeps every
#   modification time.
# Usage: run_test.sh SOURCE_DIR WINDOWS_BUILD_DIR WORK_DIR
set -eu
top=$1 build=$2 work=$3
here=$top/tests/e2e/several_versions
key='HKLM\Software\Wydawca\Rajd Żubrów (trzy wersje)'
title='Rajd Żubrów - PATCH 2.1'
success='verdict: Uaktualnienie gry Rajd Żubrów zakończone pomyślnie'
failure='verdict: Uaktualnienie gry Rajd Żubrów nie powiodło się'
fail() { echo "several versions: $*" >&2; exit 1; }

. "$here/release_fixture.sh"
release_fixture "$work" || fail "make-patch failed"
grep -q '^old folder 3: replayed on .*/2.0b$' "$work/make.out" || fail "the patch was not verified on 2.0b"
wyx=$(sed -n 's/^make-patch: this release.s wyxpack, for list and verify: //p' "$work/make.out")
[ -x "$wyx" ] || fail "make-patch did not say where the release's wyxpack is"
# The steps' lines are in the log beside the patch, not in the output.
! grep -q ': matches' "$work/make.out" || fail "make-patch printed the lines of steps that match"
[ "$(grep -c '^diff 0 (.*): matches' "$work/patch.exe.log")" -eq 3 ] ||
  fail "patch.exe.log lacks a line of diff 0 for each old folder"
# Made again with nothing changed, from the streams the first run kept, one
# of them damaged and a stray file beside them: the same bytes, and the
# stray file, which no step uses, cleared.
streams=$work/build/releases/several_versions/streams
first_streams=$(ls "$streams")
kept=$(find "$streams" -name '*.diff' | sort | head -n 1)
[ -n "$kept" ] || fail "make-patch kept no stream for the next run"
printf 'x' | dd of="$kept" bs=1 seek=3 conv=notrunc status=none
echo 'obca' >"$streams/00000000-00000000-00000000-00000000-9-g1.diff"
cp "$work/patch.exe" "$work/first.exe"
WYX_BUILD=$work/build bash "$top/scripts/make-patch.sh" --release "$work/release/several_versions/release.toml" \
  --new "$work/new" -o "$work/patch.exe" --rebuild >"$work/make-again.out"
cmp -s "$work/first.exe" "$work/patch.exe" || fail "made again, the patch has other bytes"
[ "$(ls "$streams")" = "$first_streams" ] || fail "made again, the kept streams are not the ones the patch uses"
# Made again with nothing changed at all: up to date, the patch untouched.
made_at=$(stat -c %Y.%i "$work/patch.exe")
sleep 1
WYX_BUILD=$work/build bash "$top/scripts/make-patch.sh" --release "$work/release/several_versions/release.toml" \
  --new "$work/new" -o "$work/patch.exe" >"$work/make-unchanged.out"
grep -qxF "make-patch: $work/patch.exe is up to date: nothing went into it changed since it was made and verified (--rebuild makes it again)" \
  "$work/make-unchanged.out" || fail "made again with nothing changed, make-patch did not say it is up to date"
[ "$(stat -c %Y.%i "$work/patch.exe")" = "$made_at" ] || fail "an up-to-date patch was written again"
# A file of an old folder touched (its times change, its bytes do not): made
# again, the same bytes.
touch "$work/1.9/czytaj.txt"
WYX_BUILD=$work/build bash "$top/scripts/make-patch.sh" --release "$work/release/several_versions/release.toml" \
  --new "$work/new" -o "$work/patch.exe" >"$work/make-touched.out"
! grep -q 'is up to date' "$work/make-touched.out" || fail "a touched old folder was taken as unchanged"
grep -q 'is ready' "$work/make-touched.out" || fail "with a touched old folder the patch was not made again"
cmp -s "$work/first.exe" "$work/patch.exe" || fail "made again after a touch, the patch has other bytes"

# The moved trailer: a chunk of copy commands only.
"$wyx" list "$work/patch.exe" >"$work/list.out"
row=$(grep -E 'diff [0-9]+ \(Filmy.Dodatki.Zwiastun\.bik from Filmy.Zwiastun\.bik, old 1\)' "$work/list.out") ||
  fail "list shows no chunk of the moved trailer"
payload=$(printf '%s\n' "$row" | awk '{print $4}')
[ "$payload" -lt 1024 ] || fail "the moved trailer costs $payload bytes of payload, not under 1 KB"

# The music, moved and changed: a difference stream from its old name, far
# smaller than the file.
row=$(grep -E 'diff [0-9]+ \(Dane.Muzyka.temat\.ogg from Muzyka.temat\.ogg, old 1\)' "$work/list.out") ||
  fail "list shows no chunk of the moved and changed music"
music=$(printf '%s\n' "$row" | awk '{print $4}')
[ "$music" -lt 5000 ] || fail "the moved and changed music costs $music bytes of payload, not under 5,000"

folder=
trap '"$build/wine-run.sh" reg delete "$key" /f >/dev/null 2>&1 || true' EXIT
# install NAME FROM: $work/install-NAME, a copy of FROM, registered.
install() {
  rm -rf "$work/install-$1"
  cp -r "$2" "$work/install-$1"
  folder=$("$build/wine-run.sh" winepath -w "$work/install-$1" | tr -d '\r')
  "$build/wine-run.sh" reg add "$key" /v Folder /t REG_SZ /d "$folder" /f >/dev/null
}
# run NAME: the patch run through its dialog on install NAME; its output in
# $work/run-NAME.out.
run() {
  WYX_DRIVER_TITLE=$title "$build/wine-run.sh" "$build/tests/e2e/wyx_driver.exe" "$work/patch.exe" |
    tr -d '\r' | iconv -f cp1250 -t utf-8 >"$work/run-$1.out" || true
  cat "$work/run-$1.out"
}
# times NAME: every file and folder of install NAME with its modification time.
times() { (cd "$work/install-$1" && find . -printf '%p %T@\n' | sort); }

for version in 2.0 1.9 2.0b; do
  install "$version" "$work/$version"
  run "$version"
  grep -qxF "$success" "$work/run-$version.out" || fail "$version: no success verdict"
  # What stays beside NEWDIR: only the player's save that the release keeps.
  rm -rf "$work/expected"
  cp -r "$work/new" "$work/expected"
  [ ! -e "$work/$version/Zapis" ] || cp -r "$work/$version/Zapis" "$work/expected/"
  diff -r "$work/expected" "$work/install-$version" || fail "$version: the installation differs from NEWDIR"
done

# A second run on the updated 2.0b (the installation registered last)
# writes nothing.
times 2.0b >"$work/times-before"
sleep 1
run again
grep -qxF "$success" "$work/run-again.out" || fail "second run: no success verdict"
grep -q 'install-2.0b' "$work/run-again.out" || fail "second run: not on the updated 2.0b"
times 2.0b >"$work/times-after"
diff "$work/times-before" "$work/times-after" || fail "the second run changed modification times"
diff -r "$work/new" "$work/install-2.0b" || fail "the second run changed the installation"

# The player changed stary.log, which 2.1 no longer has: it stays, logged.
install edited-log "$work/2.0"
printf 'moje notatki\r\n' >"$work/install-edited-log/stary.log"
run edited-log
grep -qxF "$success" "$work/run-edited-log.out" || fail "changed log: no success verdict"
grep -q 'stary.log.*pozostawiony (plik zmieniony)$' "$work/run-edited-log.out" ||
  fail "the changed stary.log is not logged as kept"
[ "$(cat "$work/install-edited-log/stary.log")" = "$(printf 'moje notatki\r\n')" ] ||
  fail "the changed stary.log did not stay as the player left it"

# The player edited a file the release changes and does not keep: nothing is
# written, the file is named; restored, the update finishes. Rajd.exe of 1.9
# (its stream is small), and Dane/opis.txt of 2.0 (its stream is the file).
for edit in 'Rajd.exe 1.9' 'Dane/opis.txt 2.0'; do
  set -- $edit
  rm -rf "$work/install-edited" "$work/edited-before"
  install edited "$work/$2"
  printf 'x' >>"$work/install-edited/$1"
  cp -rp "$work/install-edited" "$work/edited-before"
  times edited >"$work/times-before"
  run edited
  grep -qxF "$failure" "$work/run-edited.out" || fail "edited $1: no failure verdict"
  grep -q "$(basename "$1").*nie jest w wersji" "$work/run-edited.out" || fail "edited $1: it is not named in the log"
  diff -r "$work/edited-before" "$work/install-edited" || fail "edited $1: files were written"
  times edited >"$work/times-after"
  diff "$work/times-before" "$work/times-after" || fail "edited $1: modification times changed"
  cp "$work/$2/$1" "$work/install-edited/$1"
  run restored
  grep -qxF "$success" "$work/run-restored.out" || fail "restored $1: no success verdict"
  rm -rf "$work/expected"
  cp -r "$work/new" "$work/expected"
  [ ! -e "$work/$2/Zapis" ] || cp -r "$work/$2/Zapis" "$work/expected/"
  diff -r "$work/expected" "$work/install-edited" || fail "restored $1: the installation differs from NEWDIR"
done

# The player's own graphics settings, which the release keeps: edited on
# 1.9, they stay as the player left them and the rest becomes 2.1; a second
# run writes nothing.
install kept "$work/1.9"
ini=Konfiguracja/grafika.ini
printf '[grafika]\r\nrozdzielczosc=2560x1440\r\n' >"$work/install-kept/$ini"
run kept
grep -qxF "$success" "$work/run-kept.out" || fail "kept: no success verdict"
grep -q '^Uaktualnianie pliku ".*Konfiguracja.grafika\.ini"\.\.\. pozostawiony (plik zmieniony)$' \
  "$work/run-kept.out" || fail "kept: the edited grafika.ini is not logged as kept"
rm -rf "$work/expected"
cp -r "$work/new" "$work/expected"
printf '[grafika]\r\nrozdzielczosc=2560x1440\r\n' >"$work/expected/$ini"
diff -r "$work/expected" "$work/install-kept" || fail "kept: the installation is not NEWDIR with the player's settings"
times kept >"$work/times-before"
sleep 1
run kept-again
grep -qxF "$success" "$work/run-kept-again.out" || fail "kept, second run: no success verdict"
times kept >"$work/times-after"
diff "$work/times-before" "$work/times-after" || fail "kept, second run: modification times changed"
# Absent, they stay absent.
install kept-absent "$work/2.0b"
rm "$work/install-kept-absent/$ini"
run kept-absent
grep -qxF "$success" "$work/run-kept-absent.out" || fail "kept absent: no success verdict"
grep -q '^Uaktualnianie pliku ".*Konfiguracja.grafika\.ini"\.\.\. pomini.*ty (brak pliku)$' \
  "$work/run-kept-absent.out" || fail "kept absent: grafika.ini is not logged as absent"
[ ! -e "$work/install-kept-absent/$ini" ] || fail "kept absent: grafika.ini was written"

echo "several versions: one patcher turned 2.0, 1.9 and 2.0b into 2.1 under Wine (the trailer moved in $payload bytes); a changed file to be removed stayed; edited installations were refused untouched and finished once restored; the kept settings stayed edited or absent; a second run wrote nothing"
