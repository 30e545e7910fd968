#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# install.sh install|uninstall BUILD PREFIX [DESTDIR]
#
# make install and make uninstall.  install puts the build's files under
# DESTDIR/PREFIX (cmake --install, the program stripped) and writes an
# install manifest into BUILD: every file installed, and every directory
# the install had to make.  uninstall removes exactly those files, then
# those directories where they are empty again, and nothing else: a
# directory that was there before stays, as does anything put into a
# directory since.  One manifest per destination (BUILD/installed/, the
# destination's path with % and / escaped); installing again to the same
# place adds to it.
set -eu
export LC_ALL=C  # byte order: a directory sorts before what is in it
usage() { echo "usage: install.sh install|uninstall BUILD PREFIX [DESTDIR]" >&2; exit 2; }
[ $# -ge 3 ] || usage
what=$1 build=$2 prefix=$3 destdir=${4:-}
case $prefix in /*) ;; *) echo "PREFIX must be an absolute path, not \"$prefix\"" >&2; exit 2 ;; esac
top=$destdir$prefix
key=$(printf '%s' "$top" | sed -e 's/%/%25/g' -e 's|/|%2F|g')
manifest=$build/installed/$key

# Each line of stdin as a path below $top.
below_top() { while IFS= read -r f; do printf '%s/%s\n' "$top" "$f"; done; }

# The entries of one kind ("file" or "dir") in a manifest, one a line.
entries() { [ -f "$2" ] && sed -n "s/^$1 //p" "$2" || true; }

# The directories from $top up to the file system root that do not exist,
# and those of every file (relative to $top) read on stdin: what an install
# makes.  Deepest first, so uninstall can take them in order.
missing_dirs() {
  local d
  { d=$top; while [ -n "$d" ] && [ ! -d "$d" ]; do echo "$d"; d=${d%/*}; done
    while IFS= read -r f; do
      d=${f%/*}
      while [ "$d" != "$f" ] && [ -n "$d" ] && [ ! -d "$top/$d" ]; do echo "$top/$d"; f=$d; d=${d%/*}; done
    done; } | sort -u
}

do_install() {
  local files dirs
  [ -f "$build/cmake_install.cmake" ] || { echo "no build in $build (make build)" >&2; exit 1; }
  # What the install will put where, from a staged copy, so that the
  # directories it makes are known before it makes them.
  stage=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-stage-XXXXXX")
  trap 'rm -rf "$stage"' EXIT
  DESTDIR=$stage cmake --install "$build" --prefix "$prefix" --strip >/dev/null
  files=$(cd "$stage$prefix" 2>/dev/null && find . ! -type d | sed 's|^\./||' | sort)
  [ -n "$files" ] || { echo "the build in $build installs nothing under $prefix" >&2; exit 1; }
  dirs=$(printf '%s\n' "$files" | missing_dirs)
  DESTDIR=$destdir cmake --install "$build" --prefix "$prefix" --strip
  mkdir -p "$build/installed"
  { printf '%s\n' "$files" | below_top; entries file "$manifest"; } | sort -u | sed 's/^/file /' \
    >"$manifest.new"
  { printf '%s\n' "$dirs"; entries dir "$manifest"; } | sed '/^$/d' | sort -u -r | sed 's/^/dir /' >>"$manifest.new"
  mv "$manifest.new" "$manifest"
  echo "install manifest: $manifest (make uninstall removes what it names)"
}

do_uninstall() {
  local f d kept=0
  [ -f "$manifest" ] || { echo "nothing to uninstall: no install manifest for $top in $build/installed" >&2; exit 1; }
  while IFS= read -r f; do
    if [ -L "$f" ] || [ -f "$f" ]; then rm -f -- "$f" && echo "removed $f"; fi
  done < <(entries file "$manifest")
  # Deepest first: a directory made for the install goes once empty.
  while IFS= read -r d; do
    [ -d "$d" ] || continue
    if rmdir -- "$d" 2>/dev/null; then echo "removed $d/"; else echo "kept $d/ (not empty)"; kept=1; fi
  done < <(entries dir "$manifest")
  rm -f "$manifest"
  rmdir "$build/installed" 2>/dev/null || true
  [ $kept -eq 0 ] || echo "directories that hold files of other origins were kept"
}

case $what in
  install) do_install ;;
  uninstall) do_uninstall ;;
  *) usage ;;
esac
