#!/bin/sh
# Checks that shipped binaries carry none of the tests' stand-ins: no symbol of
# the fault-injecting storage, allocators or recording window, nor of the hooks
# that arm them. A test program that uses them is given as a control, so a
# pattern that no longer matches anything fails here too.
#   check_no_test_doubles.sh NM CONTROL BINARY...
set -eu

nm=$1 control=$2
shift 2
pattern='Faulty(Storage|Bitmaps|Masks)|FailingStackMemory|FailBlockNumber|RecordingProgressWindow|TestBitmaps|TestMasks|Fail(ReadsAt|WritesAt|ReadNumber|WriteNumber|CreateNumber|AllCreates|AllocationNumber)|RefuseChannels|ClearFaults|SetCreateHook|(Create|Allocation|Read|Write)Count'

symbols() {  # every symbol name the file lists, static and dynamic
    { "$nm" -C "$1" 2>/dev/null || true; "$nm" -C -D "$1" 2>/dev/null || true; } |
        awk 'NF >= 2 { $1 = ""; print }'
}

status=0
if ! symbols "$control" | grep -Eq "$pattern"; then
    echo "control $control lists none of the test doubles' symbols: the check has gone blind"
    status=1
fi
for binary in "$@"; do
    listed=$(symbols "$binary")
    if [ -z "$listed" ]; then
        echo "$binary: no symbols to check"
        status=1
        continue
    fi
    found=$(echo "$listed" | grep -E "$pattern" | sort -u || true)
    if [ -n "$found" ]; then
        echo "$binary carries test doubles:"
        echo "$found" | sed 's/^/    /'
        status=1
    else
        echo "$binary: no test doubles"
    fi
done
exit $status
