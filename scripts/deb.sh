#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# deb.sh OUT VERSION [JOBS]: make deb.  Builds the Debian packages ostrel,
# libostrel-dev and the ostrel-dbgsym that debhelper adds, with
# dpkg-buildpackage -us -uc -b, from a copy of the tree in
# OUT/ostrel-VERSION (in a git checkout: the files git tracks or would, as
# they are now, changes not yet committed included), so the tree itself
# stays clean; the
# packages land in OUT.  Then lintian over them: an error fails.
set -eu
out=$1 version=$2 jobs=${3:-$(nproc)}
repo=$(cd "$(dirname "$0")/.." && pwd)
src=$out/ostrel-$version
rm -rf "$out"
mkdir -p "$src"
if git -C "$repo" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$repo" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -c 2>/dev/null) | tar -x -C "$src"
else
  # An unpacked release: the tree without build directories.
  tar -C "$repo" --exclude='./build*' --exclude='./ostrel-*.tar.gz' -c . | tar -x -C "$src"
fi

echo "building the packages in $src (log: $out/build.log)"
if ! (cd "$src" && dpkg-buildpackage -us -uc -b -j"$jobs") >"$out/build.log" 2>&1; then
  tail -n 15 "$out/build.log"
  echo "dpkg-buildpackage failed (the whole log: $out/build.log)" >&2
  exit 1
fi
(cd "$out" && ls -1 ./*.deb)
echo "lintian (an error fails; warnings are listed in the README):"
lintian --fail-on error "$out"/*.changes
echo "lintian: no error"
