#!/usr/bin/env bash
# Writes the Octave package gaussmex-<version>.tar.gz into outdir.
#
#   package/make_dist.sh <version> <sources.mk> <outdir>
#
# sources.mk lists the modules and their sources; the build writes it from
# its own module list, so the package compiles exactly what the build does.
# pkg install runs src/Makefile, then post_install.m puts each help file
# beside its compiled module; the M-file functions of toolbox/ and the demo
# stay in the package's own folder.
set -euo pipefail
version=$1
sources=$2
outdir=$3
root=$(cd "$(dirname "$0")/.." && pwd)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
top=gaussmex-$version
pkg=$stage/$top
mkdir -p "$pkg/inst" "$pkg/src"

sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date +%F)/" \
  "$root/package/DESCRIPTION.in" >"$pkg/DESCRIPTION"
cp "$root/package/INDEX" "$root/package/COPYING" "$root/package/post_install.m" \
  "$root/gaussmex_build.m" "$pkg/"
cp "$root"/help/*.m "$root"/toolbox/*.m "$root"/demo/*.m "$pkg/inst/"
cp "$root/package/src/Makefile" "$pkg/src/"
cp "$sources" "$pkg/src/sources.mk"
# The sources keep their folders: they include each other by relative path.
for dir in host cpu spatial posterior gauss; do
  [ -d "$root/$dir" ] || continue
  mkdir -p "$pkg/src/$dir"
  find "$root/$dir" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) \
    -exec cp {} "$pkg/src/$dir/" \;
done

mkdir -p "$outdir"
tarball=$(cd "$outdir" && pwd)/$top.tar.gz
tar -C "$stage" -czf "$tarball" "$top"
echo "dist: $tarball"
