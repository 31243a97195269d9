#!/usr/bin/env bash
# The main job on a built-in example: builds the patcher and the builder,
# makes an example old installation and the new files
# (examples/make_example.py), builds the patch from them with wyxpack,
# registers the old installation in a private Wine prefix, runs the update
# under Wine with the driver pressing "&Start" (there is no person at the
# display: Xvfb), and prints the log, the verdict and where the screenshots
# are. Then checks that the installation now holds the new files.
# Build folders: build/ (or $WYX_BUILD); the example: demo/ (or $WYX_DEMO).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WYX_BUILD:-$top/build}
demo=${WYX_DEMO:-$top/demo}
jobs=$(nproc)

bash "$top/scripts/setup.sh"
. "$top/scripts/quiet_build.sh"

echo "demo: building the patcher and the builder"
cmake -S "$top" -B "$build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" >/dev/null
quiet_build "$build/windows" -j "$jobs" --target wyxpatch wyx_driver
cmake -S "$top" -B "$build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
quiet_build "$build/native" -j "$jobs" --target wyxpack

echo "demo: making the example installation (1.0A) and the new files (1.1)"
rm -rf "$demo"
mkdir -p "$demo/screenshots"
python3 "$top/examples/make_example.py" "$demo/install" "$demo/new"
cp -r "$demo/install" "$demo/old"

echo "demo: building the patch"
"$build/native/builder/wyxpack" build --stub "$build/windows/wyxpatch.exe" \
  --new "$demo/new" --old "$demo/old" -o "$demo/patch.exe"

. "$top/scripts/wine-env.sh"
wine_env_up "$build/windows"
trap wine_env_down EXIT

folder=$(winepath -w "$demo/install" 2>/dev/null)
echo "demo: registering the installation: $folder"
wine reg add 'HKLM\Software\Quorlane\Vantrell' /v INSTALL_PATH /t REG_SZ /d "$folder" /f >/dev/null 2>&1

echo "demo: running the update (the driver presses Start)"
echo
status=0
"$build/windows/wine-run.sh" "$build/windows/tests/e2e/wyx_driver.exe" "$demo/patch.exe" \
  "$demo/screenshots" | tr -d '\r' | iconv -f cp1250 -t utf-8 || status=1
echo

if diff -r "$demo/new" "$demo/install" >/dev/null; then
  echo "demo: the installation now holds exactly the new files"
else
  echo "demo: the installation differs from the new files"
  status=1
fi
echo "demo: screenshots in $demo/screenshots"
exit "$status"
