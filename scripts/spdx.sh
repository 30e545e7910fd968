#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# spdx.sh [--check] [DIR]: the licence line of every source file.
#
# Each source file of the tree (DIR, default the top of this one) starts
# with "SPDX-License-Identifier: MIT" as its first comment line, in the
# file's own comment form (// for C++, # for scripts and build files, .\"
# for the man page), after a first line that must stay first (#! or
# zsh's #compdef).  Without --check the line is added where it is missing;
# with --check nothing changes and each file without it is named (exit 1).
# The files: in a git checkout those git tracks or would; elsewhere every
# file but those of build directories.  Fixture data (fuzz corpora, golden screens)
# has no comments.
set -eu
export LC_ALL=C
check=0
[ "${1:-}" = --check ] && { check=1; shift; }
top=$(cd "${1:-$(dirname "$0")/..}" && pwd)
licence="SPDX-License-Identifier: MIT"

# The comment marker of a source file, or nothing for other files.
marker() {
  case $1 in
    fuzz/corpus/* | tests/e2e/golden/*) ;;
    *.cpp | *.h) echo "//" ;;
    *.py | *.sh | *.bash | *.fish | *.cmake | *.cmake.in | *.pc.in) echo "#" ;;
    CMakeLists.txt | */CMakeLists.txt | Makefile | */Makefile | completions/_ostrel | debian/rules | .ci/run) echo "#" ;;
    *.1.in) echo '.\"' ;;
  esac
}

files() {
  if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$top" && git ls-files --cached --others --exclude-standard | while IFS= read -r f; do
      [ -f "$f" ] && echo "$f"; done)
  else
    # Build directories: the make targets' (build, build-*) and any other
    # that CMake configured (it holds CMakeCache.txt).
    (cd "$top" && find . \( -name .git -o -path './build*' \) -prune \
      -o -type d -exec test -e '{}/CMakeCache.txt' ';' -prune \
      -o -type f ! -name '*.tar.gz' -print | sed 's|^\./||')
  fi | sort
}

scratch=$(mktemp)
trap 'rm -f "$scratch"' EXIT
missing=0
while IFS= read -r f; do
  m=$(marker "$f")
  [ -n "$m" ] || continue
  first=$(head -n 1 "$top/$f")
  case $first in '#!'* | '#compdef'*) at=2 ;; *) at=1 ;; esac
  [ "$(sed -n "${at}p" "$top/$f")" = "$m $licence" ] && continue
  if [ $check -eq 1 ]; then
    echo "no \"$m $licence\" at line $at: $f"
    missing=$((missing + 1))
  else
    { head -n $((at - 1)) "$top/$f"; printf '%s\n' "$m $licence"; tail -n +"$at" "$top/$f"; } >"$scratch"
    cat "$scratch" >"$top/$f"  # in place: the file keeps its mode
    echo "added: $f"
  fi
done < <(files)
if [ $missing -ne 0 ]; then
  echo "$missing file(s) without the licence line (scripts/spdx.sh adds it)"
  exit 1
fi
