#!/bin/sh
# Checks a plug-in library's export table with the binutils of its build: the
# four functions by their plain names, and nothing else.
#   check_exports.sh elf NM OBJDUMP LIBRARY
#   check_exports.sh pe OBJDUMP LIBRARY
set -eu

expected='LibClassDesc
LibDescription
LibNumberClasses
LibVersion'
status=0

compare() {  # what, names
    if [ "$2" != "$expected" ]; then
        echo "$1 lists:"
        echo "$2" | sed 's/^/    /'
        echo "expected exactly:"
        echo "$expected" | sed 's/^/    /'
        status=1
    else
        echo "$1: the four exports and nothing else"
    fi
}

case $1 in
elf)
    nm=$2 objdump=$3 library=$4
    names=$("$nm" -D --defined-only "$library" | awk 'NF { print $NF }' | sort)
    compare "nm -D --defined-only" "$names"
    names=$("$objdump" -T "$library" |
        awk '/DYNAMIC SYMBOL TABLE/ { table = 1; next } table && NF && !/\*UND\*/ { print $NF }' | sort)
    compare "objdump -T" "$names"
    ;;
pe)
    objdump=$2 library=$3
    table=$("$objdump" -p "$library")
    names=$(echo "$table" |
        awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && !NF { on = 0 } on { print $NF }' | sort)
    compare "export name table" "$names"
    # Every exported address must have one of those names: none by ordinal alone.
    count=$(echo "$table" | awk '/Export Address Table[ \t]+[0-9a-fA-F]+$/ { print $NF; exit }')
    if [ "$count" != "00000004" ]; then
        echo "export address table holds $count entries, expected 00000004"
        status=1
    fi
    module=$(echo "$table" | awk '$1 == "Name" { print $NF; exit }')
    if [ "$module" != "SLV.flt" ]; then
        echo "export table names the module '$module', expected SLV.flt"
        status=1
    fi
    ;;
*)
    echo "usage: $0 elf NM OBJDUMP LIBRARY | $0 pe OBJDUMP LIBRARY" >&2
    exit 2
    ;;
esac
exit $status
