#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the patcher:
# the i386 architecture, 32-bit Wine, Xvfb, the MinGW-w64 i686 toolchain with
# zlib, and the tools the tests and the builder use. Idempotent, no prompts.
set -euo pipefail

packages=(
  wine wine32 xvfb xauth x11-utils fonts-wine
  g++-mingw-w64-i686 libz-mingw-w64-dev
  cmake ninja-build googletest clang libclang-rt-14-dev locales
  imagemagick xdotool
  libdeflate-dev libdivsufsort-dev zopfli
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

if [ "$need_i386" -eq 0 ] && [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]:-(i386 architecture)}" >&2
[ "$need_i386" -eq 1 ] && as_root dpkg --add-architecture i386
as_root apt-get update -qq
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${packages[@]}" >/dev/null
echo "setup: done" >&2
