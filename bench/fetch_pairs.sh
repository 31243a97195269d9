#!/bin/bash
# Fetches the benchmark file pairs into bench/.cache/pairs/<name>/{old,new}.
# Every pair names its exact versions, so a rerun measures the same bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$here/.cache
mkdir -p "$cache/npm" "$cache/pairs"

# npm_file PACKAGE VERSION PATH_IN_TARBALL DEST
npm_file() {
    local pkg=$1 ver=$2 path=$3 dest=$4
    local dir=$cache/npm/$(echo "$pkg" | tr '/@' '__')-$ver
    if [ ! -f "$dir/$path" ]; then
        mkdir -p "$dir"
        (cd "$dir" && npm pack --silent "$pkg@$ver" >/dev/null 2>&1 && tar xzf ./*.tgz --strip-components=1 && rm -f ./*.tgz)
    fi
    [ -f "$dir/$path" ] || { echo "missing $path in $pkg@$ver" >&2; return 1; }
    cp "$dir/$path" "$dest"
}

# pair NAME PACKAGE OLDVER NEWVER PATH
pair() {
    local name=$1 pkg=$2 a=$3 b=$4 path=$5
    local d=$cache/pairs/$name
    [ -f "$d/old" ] && [ -f "$d/new" ] && return 0
    mkdir -p "$d"
    npm_file "$pkg" "$a" "$path" "$d/old"
    npm_file "$pkg" "$b" "$path" "$d/new"
    echo "$pkg $a -> $b : $path" > "$d/source"
}

pair go-exe-ia32    @esbuild/win32-ia32        0.19.11  0.19.12  esbuild.exe
pair 7za-exe-ia32   7zip-bin                   5.1.1    5.2.0    win/ia32/7za.exe
pair msvc-dll-ia32  @rspack/binding-win32-ia32-msvc 1.1.5 1.1.6 rspack.win32-ia32-msvc.node
pair elf-x64        @esbuild/linux-x64         0.19.11  0.19.12  bin/esbuild
pair js-large       typescript                 5.3.2    5.3.3    lib/typescript.js
pair po-catalogue   @ckeditor/ckeditor5-ui     40.2.0   41.0.0   lang/translations/de.po
pair dll-100mb      @next/swc-win32-ia32-msvc  13.5.5   13.5.6   next-swc.win32-ia32-msvc.node
# A PE32 DLL of 94 MB whose release changed much of its code.
pair dll-94mb       @next/swc-win32-ia32-msvc  14.2.28  14.2.29  next-swc.win32-ia32-msvc.node

# The worst case: two files that share nothing but their kind of content.
d=$cache/pairs/unrelated
if [ ! -f "$d/new" ]; then
    mkdir -p "$d"
    cp "$cache/pairs/7za-exe-ia32/new" "$d/old"
    cp "$cache/pairs/elf-x64/new" "$d/new"
    echo "7zip-bin 5.2.0 win/ia32/7za.exe vs @esbuild/linux-x64 0.19.12 bin/esbuild" > "$d/source"
fi
ls -l "$cache"/pairs/*/old "$cache"/pairs/*/new
