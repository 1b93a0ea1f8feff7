#!/usr/bin/env bash
# Checks a 32-bit Windows module's packaging: a PE32 DLL for i386 that
# exports only _mexFunction, imports only from libmx.dll, libmex.dll,
# msvcrt.dll and kernel32.dll, and takes exp from msvcrt.dll.
set -euo pipefail
objdump=$1
module=$2
fail() { echo "packaging: $module: $*" >&2; exit 1; }

headers=$("$objdump" -p "$module")
grep -q 'file format pei-i386' <<<"$headers" || fail "not a PE file for i386"
grep -q 'Magic.*010b.*(PE32)' <<<"$headers" || fail "not PE32"
"$objdump" -f "$module" | grep -q '^architecture: i386,' || fail "machine is not i386"
sed -n '/^Characteristics/,/^$/p' <<<"$headers" | grep -qE '^\s+DLL$' || fail "not a DLL"

# One "[i] ... name" line per export; binutils 2.44 adds the ordinal and
# hint between index and name.
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
  awk '/^[ \t]*\[ *[0-9]+\]/ {print $NF}' | tr '\n' ' ')
[ "$exports" = "_mexFunction " ] || fail "exports [$exports], expected only _mexFunction"

dlls=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
expected="kernel32.dll libmex.dll libmx.dll msvcrt.dll "
[ "$dlls" = "$expected" ] || fail "imports from [$dlls], expected [$expected]"

# The exponential is the runtime's, not a statically linked replacement.
sed -n '/DLL Name: msvcrt.dll/,/^$/p' <<<"$headers" | grep -qE '\sexp$' ||
  fail "does not import exp from msvcrt.dll"
echo "packaging: $module: ok"
