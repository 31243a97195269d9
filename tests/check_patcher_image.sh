#!/bin/sh
# Checks the built patcher: a PE32 i386 GUI executable that imports only DLLs
# every Windows has. Wine ships its own zlib1.dll and libstdc++ stand-ins, so
# a wrong import would run under Wine and fail on Windows; this catches it.
exe=$1
objdump=i686-w64-mingw32-objdump
fail=0
header=$($objdump -f "$exe") || exit 1
echo "$header" | grep -q 'file format pei-i386' || { echo "not PE32 i386: $header"; fail=1; }
private=$($objdump -p "$exe")
echo "$private" | grep -q 'Subsystem.*(Windows GUI)' || { echo "not a GUI executable"; fail=1; }
dlls=$(echo "$private" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u)
echo "imports:" $dlls
for dll in $dlls; do
  case $dll in
    KERNEL32.DLL|USER32.DLL|GDI32.DLL|ADVAPI32.DLL|COMCTL32.DLL|MSVCRT.DLL|SHELL32.DLL) ;;
    *) echo "imports a DLL that Windows does not ship: $dll"; fail=1 ;;
  esac
done
exit $fail
