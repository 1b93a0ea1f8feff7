#!/usr/bin/env bash
# gaussmex_build as a user runs it in Octave, from the top of the source
# checkout and from the top of the unpacked package: every module it builds
# resolves with its help beside it and gives the direct build's results bit
# for bit. Exits non-zero on any failure.
#
#   tests/package/gaussmex_build_test.sh <version> <sources.mk> <build>/mex
set -euo pipefail
version=$1
sources=$2
build_mex=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/package/make_dist.sh" "$version" "$sources" "$work" >/dev/null
tar -C "$work" -xzf "$work/gaussmex-$version.tar.gz"

octave() { octave-cli -f -H --no-window-system --eval "$1"; }
# Each set of modules in a process of its own: they bear the same names.
(cd "$here" && octave "package_reference('$build_mex', '$work/direct.bin')")
for layout in checkout package; do
  top=$root
  [ "$layout" = package ] && top=$work/gaussmex-$version
  echo "gaussmex_build: from the $layout"
  (cd "$top" && octave "gaussmex_build('$work/$layout')")
  (cd "$here" && octave "package_reference('$work/$layout', '$work/$layout.bin')")
  (cd "$here" && octave "compare_results('$work/direct.bin', '$work/$layout.bin')")
done
