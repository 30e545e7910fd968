#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# dist.sh VERSION [OUTDIR]: make dist.  OUTDIR/ostrel-VERSION.tar.gz (by
# default in the top of the tree) from the committed tree, git archive of
# HEAD, everything below ostrel-VERSION/.
set -eu
version=$1
outdir=$(cd "${2:-.}" && pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
git -C "$repo" rev-parse --verify -q HEAD >/dev/null || { echo "make dist needs a git checkout" >&2; exit 1; }
name=ostrel-$version
git -C "$repo" archive --format=tar.gz --prefix="$name/" -o "$outdir/$name.tar.gz" HEAD
echo "$outdir/$name.tar.gz"
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "note: it holds HEAD; the changes not committed are not in it" >&2
fi
