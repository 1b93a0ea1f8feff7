#!/usr/bin/env bash
# Checks a MATLAB-ABI module's packaging: a 64-bit x86-64 shared object that
# defines exactly one dynamic symbol, mexFunction, under version node MEX,
# needs exactly the host's and the platform's libraries, in order, carries
# no library search path, and requires no C library version newer than
# GLIBC_2.17 and no C++ runtime version at all, so that it loads on any
# x86-64 Linux system with glibc 2.17 or later; and that no vector code in
# it is compiled apart from its kernel.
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

dynamic=$(readelf -d "$module")
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | tr '\n' ' ')
expected="libmx.so libmex.so libmat.so libm.so.6 libstdc++.so.6 libpthread.so.0 libc.so.6 "
[ "$needed" = "$expected" ] || fail "needs [$needed], expected [$expected]"

# The host finds its libraries itself; a search path would point into the
# machine that built the module.
if grep -E '\((RUNPATH|RPATH)\)' <<<"$dynamic"; then
  fail "carries a library search path"
fi

# Every symbol version the module requires, from its version references.
versions=$(objdump -p "$module" |
  awk '/^Version References:/ {inside = 1; next} inside && NF == 0 {exit}
       inside && NF == 4 {print $4}' | sort -u)
for version in $versions; do
  case $version in
    GLIBC_[0-9]*)
      [ "$(printf '%s\n' "$version" GLIBC_2.17 | sort -V | tail -n 1)" = GLIBC_2.17 ] ||
        fail "requires $version, newer than GLIBC_2.17, for" \
             "$(objdump -T "$module" | grep -F "($version)" | awk '{print $NF}' | tr '\n' ' ')" ;;
    *) fail "requires $version: only C library versions may be required" ;;
  esac
done
# Every piece of vector code is compiled into the kernel of its instruction
# set: a function on vectors compiled on its own would be code for the
# baseline set, which passes wider vectors where the set's own helpers do
# not look for them.
alone=$(nm -C "$module" | awk '$2 ~ /^[tT]$/' | grep -F '__vector' || true)
[ -z "$alone" ] || fail "vector code compiled on its own: $alone"
echo "packaging: $module: ok (requires $(echo $versions))"
