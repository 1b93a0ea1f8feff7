#!/usr/bin/env bash
# Checks a MATLAB-ABI module's packaging: a 64-bit x86-64 shared object that
# defines exactly one dynamic symbol, mexFunction, under version node MEX,
# and needs exactly the host's and the platform's libraries, in order.
set -euo pipefail
module=$1
fail() { echo "packaging: $module: $*" >&2; exit 1; }

header=$(readelf -h "$module")
grep -q 'Class:.*ELF64' <<<"$header" || fail "not a 64-bit ELF file"
grep -q 'Machine:.*X86-64' <<<"$header" || fail "not built for x86-64"
grep -q 'Type:.*DYN' <<<"$header" || fail "not a shared object"

# Defined dynamic symbols, less the version node's own ABS entry.
defined=$(readelf --dyn-syms -W "$module" |
  awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && !($4 == "OBJECT" && $7 == "ABS") {print $8}')
[ "$defined" = "mexFunction@@MEX" ] || fail "exports [$defined], expected only mexFunction@@MEX"

needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
expected="libmx.so libmex.so libmat.so libm.so.6 libstdc++.so.6 libpthread.so.0 libc.so.6 "
[ "$needed" = "$expected" ] || fail "needs [$needed], expected [$expected]"
echo "packaging: $module: ok"
