#!/bin/sh
# The product's folders are floors, top to bottom:
#   ui > builder > generator > update > payload > base > messages
# A file may include the headers of its own floor and of the floors below
# it, never one of a floor above (resources/ and the release folder the
# build generates stand outside the floors). generator/ may be missing.
# Prints each include of a floor above as FILE:LINE and fails when there is
# one. Usage: check_floors.sh TOP, the folder that holds the floors.
set -eu
cd "$1"
floors="ui builder generator update payload base messages"
files=$(for floor in $floors; do
          if [ -d "$floor" ]; then find "$floor" -type f \( -name '*.cpp' -o -name '*.h' \); fi
        done | sort)
[ -n "$files" ] || { echo "check_floors: no floor in $1"; exit 1; }
# shellcheck disable=SC2086 # one argument per file; the names hold no blank
awk -v floors="$floors" '
BEGIN { count = split(floors, floor, " "); for (i = 1; i <= count; i++) rank[floor[i]] = i }
/^[ \t]*#[ \t]*include[ \t]*"/ {
    header = $0
    sub(/^[^"]*"/, "", header)
    sub(/".*$/, "", header)
    split(FILENAME, own, "/")
    split(header, its, "/")
    if ((its[1] in rank) && rank[its[1]] < rank[own[1]]) {
        printf "%s:%d: includes %s, of %s/, a floor above %s/\n", FILENAME, FNR, header, its[1], own[1]
        above++
    }
}
END {
    if (above) { printf "%d includes of a floor above their own\n", above; exit 1 }
    print "every include stands on its own floor or one below"
}' $files
