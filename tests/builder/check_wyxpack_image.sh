#!/bin/sh
# Checks the Windows build of the builder: a PE32 i386 console program that
# imports only DLLs every Windows has (Wine would hide a zlib1.dll or
# libstdc++ import that Windows lacks).
exe=$1
objdump=i686-w64-mingw32-objdump
fail=0
header=$($objdump -f "$exe") || exit 1
echo "$header" | grep -q 'file format pei-i386' || { echo "not PE32 i386: $header"; fail=1; }
private=$($objdump -p "$exe")
echo "$private" | grep -q 'Subsystem.*(Windows CUI)' || { echo "not a console program"; fail=1; }
dlls=$(echo "$private" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u)
echo "imports:" $dlls
for dll in $dlls; do
  case $dll in
    KERNEL32.DLL|MSVCRT.DLL) ;;
    *) echo "imports a DLL it should not need: $dll"; fail=1 ;;
  esac
done
exit $fail
