#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the patcher:
# the i386 architecture, 32-bit Wine, Xvfb, the MinGW-w64 i686 toolchain with
# zlib, and the tools the tests and the builder use. Idempotent, no prompts.
set -euo pipefail

# The tests use imagemagick (screenshots), openssl and osslsigncode (a
# signed patcher), script from bsdutils (a terminal), mount and util-linux
# (the small drive, the wineserver without file-permission override);
# dpkg-dev unpacks the compressor's source package.
packages=(
  wine wine32 xvfb fonts-wine
  g++-mingw-w64-i686 libz-mingw-w64-dev
  cmake ninja-build googletest clang libclang-rt-14-dev locales
  imagemagick python3 dpkg-dev
  openssl osslsigncode bsdutils mount util-linux
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1

missing=()
for p in "${packages[@]}"; do
  # wine32 is an i386 package; dpkg knows it as wine32:i386.
  q=$p; [ "$p" = wine32 ] && q=wine32:i386
  status=$(dpkg-query -W -f='${db:Status-Status}' "$q" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done

if [ "$need_i386" -eq 1 ] || [ "${#missing[@]}" -ne 0 ]; then
  echo "setup: installing ${missing[*]:-(i386 architecture)}" >&2
  [ "$need_i386" -eq 1 ] && as_root dpkg --add-architecture i386
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${packages[@]}" >/dev/null
  echo "setup: done" >&2
fi

# The compressors, compiled from Debian's source packages of these exact
# versions into every build (Debian ships no MinGW build of them), so that
# Linux and Windows make the same bytes: libdeflate (wyxpack's zlib streams)
# and xz-utils (liblzma: wyxpack's LZMA encoder, the patcher's decoder).
# builder/CMakeLists.txt and cmake/liblzma.cmake read them from here.
sources_indexed=0
# fetch_source PACKAGE VERSION DIR FILE: unpacks the source package into
# /usr/local/src/DIR unless DIR/FILE is there already.
fetch_source() {
  local package=$1 version=$2 dir=/usr/local/src/$3 file=$4
  [ -f "$dir/$file" ] && return 0
  echo "setup: fetching the sources of $package $version" >&2
  if [ "$sources_indexed" -eq 0 ]; then
    # Source indexes: the machine's own package sources, as deb-src.
    if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      entries=$(for f in /etc/apt/sources.list.d/*.sources; do
        if [ -f "$f" ]; then sed 's/^Types: deb$/Types: deb-src/' "$f"; echo; fi
      done)
      if [ -n "$entries" ]; then
        printf '%s\n' "$entries" | as_root tee /etc/apt/sources.list.d/wyx-deb-src.sources >/dev/null
      fi
      if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
          as_root tee /etc/apt/sources.list.d/wyx-deb-src.list >/dev/null
      fi
    fi
    as_root apt-get update -qq
    sources_indexed=1
  fi
  local work
  work=$(mktemp -d)
  # apt warns that root downloads unsandboxed; that is expected here.
  (cd "$work" && apt-get source -qq "$package=$version" 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2 || true)
  if [ ! -f "$work/$3/$file" ]; then
    echo "setup: the source package $package $version could not be fetched" >&2
    exit 1
  fi
  as_root mkdir -p "$(dirname "$dir")"
  as_root rm -rf "$dir"
  as_root mv "$work/$3" "$dir"
  rm -rf "$work"
}
fetch_source libdeflate 1.14-1 libdeflate-1.14 lib/deflate_compress.c
fetch_source xz-utils 5.4.1-1+deb12u1 xz-utils-5.4.1 src/liblzma/lzma/lzma_decoder.c
