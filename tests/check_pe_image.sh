#!/bin/sh
# Checks a built Windows program: PE32 i386, the given subsystem ("GUI" or
# "CUI"), and imports from no DLL but the ones listed. Wine ships its own
# zlib1.dll and libstdc++ stand-ins, so a wrong import would run under Wine
# and fail on Windows; this catches it.
# Usage: check_pe_image.sh EXE GUI|CUI DLL...
exe=$1 subsystem=$2
shift 2
objdump=i686-w64-mingw32-objdump
fail=0
header=$($objdump -f "$exe") || exit 1
echo "$header" | grep -q 'file format pei-i386' || { echo "not PE32 i386: $header"; fail=1; }
private=$($objdump -p "$exe")
echo "$private" | grep -q "Subsystem.*(Windows $subsystem)" || { echo "not a Windows $subsystem program"; fail=1; }
dlls=$(echo "$private" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u)
allowed=$(echo "$@" | tr 'a-z' 'A-Z')
echo "imports:" $dlls
for dll in $dlls; do
  case " $allowed " in
    *" $dll "*) ;;
    *) echo "imports a DLL it should not: $dll"; fail=1 ;;
  esac
done
exit $fail
