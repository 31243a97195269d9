# Sourced by the test and demo scripts: a private Windows for one build
# folder. wine_env_up BUILD_DIR prepares BUILD_DIR/wine (the Polish locale,
# a win32 prefix with a virtual desktop, a small drive, Xvfb, a wineserver)
# and writes BUILD_DIR/wine/env, which the wine-run.sh wrapper of the build
# reads, so that ctest and every Wine process see the same Windows.
# wine_env_down stops what wine_env_up started.

wine_env_up() {
  WYX_WINE_ROOT=$(cd "$1" && pwd)/wine
  mkdir -p "$WYX_WINE_ROOT"
  local root=$WYX_WINE_ROOT
  export WINEPREFIX=$root/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # Without the glibc locale, Wine's Unix side mangles non-ASCII arguments and
  # registry data, although the ANSI code page still reads 1250.
  # The English and Russian locales (ANSI code pages 1252 and 1251) are for
  # the tests of other language settings.
  local name
  for name in pl_PL en_US ru_RU; do
    if [ ! -d "$root/locale/$name.UTF-8" ]; then
      mkdir -p "$root/locale"
      localedef -i $name -f UTF-8 "$root/locale/$name.UTF-8" >/dev/null 2>&1 || true
    fi
  done
  export LOCPATH=$root/locale
  export LC_ALL=pl_PL.UTF-8 2>/dev/null

  # Xvfb on a free display; a virtual desktop inside it draws the captions.
  rm -f "$root/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$root/display" >/dev/null 2>&1 &
  WYX_XVFB_PID=$!
  local i
  for i in $(seq 1 100); do [ -s "$root/display" ] && break; sleep 0.05; done
  export DISPLAY=:$(cat "$root/display")

  if [ ! -d "$WINEPREFIX" ]; then
    wineboot --init </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f >/dev/null 2>&1
    # Wine does not load its own fonts folder; without Marlett the caption's
    # close box draws as a letter. Only Marlett: Wine's Tahoma mixes fonts.
    cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    wineserver -w
  fi

  # A small drive S: on a tmpfs, where a full disk can happen for real: 512
  # KiB in pages of 4096 bytes, and a file table of 64 entries (files and
  # folders), so that running out of either can be tested.
  WYX_SMALL_DRIVE=
  mkdir -p "$root/small"
  if mountpoint -q "$root/small" || mount -t tmpfs -o size=512k,nr_inodes=64 tmpfs "$root/small" 2>/dev/null; then
    ln -sfn "$root/small" "$WINEPREFIX/dosdevices/s:"
    WYX_SMALL_DRIVE=S:
  fi

  # A folder that is another volume: a tmpfs of 256 KiB mounted on the
  # Data folder of an installation folder on Z: (nested/Gra), as a mount
  # point on Windows; Wine reports its own free space and volume for it.
  WYX_NESTED_VOLUME=
  mkdir -p "$root/nested/Gra/Data"
  if mountpoint -q "$root/nested/Gra/Data" || mount -t tmpfs -o size=256k tmpfs "$root/nested/Gra/Data" 2>/dev/null; then
    WYX_NESTED_VOLUME=$root/nested/Gra/Data
  fi

  # The server starts first, with its output on /dev/null: it inherits the
  # output of whoever starts it, and a pipe held open by it stalls every
  # ctest entry until it exits. As root it runs without the override of
  # file permissions, so read-only files behave as for a normal user.
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --bounding-set=-dac_override,-dac_read_search wineserver -p >/dev/null 2>&1 </dev/null
  else
    wineserver -p >/dev/null 2>&1 </dev/null
  fi
  wine wineboot >/dev/null 2>&1 </dev/null

  cat >"$root/env" <<ENV
export WINEPREFIX='$WINEPREFIX' WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
export LOCPATH='$LOCPATH' LC_ALL=pl_PL.UTF-8 DISPLAY='$DISPLAY' WYX_SMALL_DRIVE='$WYX_SMALL_DRIVE'
export WYX_NESTED_VOLUME='$WYX_NESTED_VOLUME'
ENV
}

wine_env_down() {
  [ -n "${WYX_WINE_ROOT:-}" ] || return 0
  wineserver -k >/dev/null 2>&1 || true
  [ -n "${WYX_XVFB_PID:-}" ] && kill "$WYX_XVFB_PID" 2>/dev/null || true
  mountpoint -q "$WYX_WINE_ROOT/small" && umount "$WYX_WINE_ROOT/small" 2>/dev/null || true
  mountpoint -q "$WYX_WINE_ROOT/nested/Gra/Data" && umount "$WYX_WINE_ROOT/nested/Gra/Data" 2>/dev/null || true
  rm -f "$WYX_WINE_ROOT/env"
}
