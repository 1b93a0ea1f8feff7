#!/usr/bin/env bash
# The Octave package, end to end: build the tarball, pkg install it into a
# temporary prefix, check that help shows each function's text, call every
# function and compare with the direct build's results bit for bit, then
# pkg uninstall it. Exits non-zero on any failure (Octave's own runners
# exit 0 regardless).
#
#   tests/package/package_test.sh <version> <sources.mk> <build>/mex
set -euo pipefail
version=$1
sources=$2
build_mex=$3
here=$(cd "$(dirname "$0")" && pwd)

# MATLAB's ver lists the toolbox by the Version line of its Contents.m.
grep -q "^% Version $version " "$here/../../help/Contents.m" || {
  echo "package: help/Contents.m has no line '% Version $version <date>'" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$here/../../package/make_dist.sh" "$version" "$sources" "$work"

run_octave() {
  octave-cli -f -H --no-window-system --eval "addpath('$here'); $1"
}
# The direct build first, in a process of its own: the package's modules
# bear the same names.
run_octave "package_reference('$build_mex', '$work/reference.bin')"
run_octave "package_check('$work/gaussmex-$version.tar.gz', '$work', '$work/reference.bin')"
