#!/bin/sh
# Checks that the patcher image every patch carries holds only what a player
# needs and the same bytes each build: no link time stamp, no symbol table,
# no debug sections; the debug data sits beside it (DEBUG_FILE).
# Usage: check_shipped_image.sh EXE DEBUG_FILE
exe=$1 debug=$2
objdump=i686-w64-mingw32-objdump
fail=0
stamp=$($objdump -p "$exe" | sed -n 's/^Time\/Date[[:space:]]*//p')
case "$stamp" in
  *1970*) ;;
  *) echo "the image carries a time stamp: $stamp"; fail=1 ;;
esac
$objdump -f "$exe" | grep -q 'HAS_SYMS' && { echo "the image carries a symbol table"; fail=1; }
sections=$($objdump -h "$exe" | awk '$2 ~ /^\.debug/ {print $2}')
[ -z "$sections" ] || { echo "the image carries debug sections:" $sections; fail=1; }
$objdump -h "$debug" 2>/dev/null | grep -q '\.debug_info' || { echo "$debug holds no debug data"; fail=1; }
exit $fail
