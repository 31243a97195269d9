# The several-versions release, shared by the tests of this folder (sourced):
# release_fixture WORK makes in WORK the folders of make_folders.py (1.9,
# 2.0, 2.0b and NEWDIR new), the release file (release.toml with the old
# folders listed in it, in the order plan takes them) and, through
# scripts/make-patch.sh, WORK/patch.exe, with make-patch's output in
# WORK/make.out. Returns non-zero, with that output shown, when make-patch
# fails. Needs $top (the source folder) and $here (this folder).
release_fixture() {
  local work=$1
  rm -rf "$work"
  mkdir -p "$work/release/several_versions"
  python3 "$here/make_folders.py" "$work/1.9" "$work/2.0" "$work/2.0b" "$work/new"
  cp "$here/notes.txt" "$work/release/several_versions/"
  { cat "$here/release.toml"; printf "\n[build]\nold_folders = ['../../2.0', '../../1.9', '../../2.0b']\n"; } \
    >"$work/release/several_versions/release.toml"
  WYX_BUILD=$work/build bash "$top/scripts/make-patch.sh" --release "$work/release/several_versions/release.toml" \
    --new "$work/new" -o "$work/patch.exe" >"$work/make.out" 2>&1 || { cat "$work/make.out"; return 1; }
}
