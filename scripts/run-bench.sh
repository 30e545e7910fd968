#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every benchmark against the fixture trees and prints their ratios.
# HUGE=1 also measures the huge tree (made once in FIXTURES by the build's
# make_fixtures, in about a minute).  The tree benchmark's fdfind baseline
# is Debian's fd-find, installed here when missing and running as root,
# else skipped.  Cold runs
# need root too (bench_tree says when it skips them; OSTREL_BENCH_COLD=0
# turns them off).
set -eu
build=${1:-build}
fixtures=${2:-/tmp/ostrel-fixtures}
export OSTREL_FIXTURES=$fixtures

if ! command -v fdfind >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing fd-find for the fdfind baseline"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q --no-install-recommends fd-find >/dev/null 2>&1 ||
      { apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends fd-find >/dev/null; } ||
      echo "fd-find could not be installed: the fdfind baseline is skipped"
  else
    echo "fdfind is not installed (Debian package fd-find) and this is not root: the fdfind baseline is skipped"
  fi
fi

if [ "${HUGE:-0}" = 1 ]; then
  if [ ! -d "$fixtures/huge" ]; then
    echo "making the huge tree (200,000 directories, 1,000,000 files) in $fixtures"
    "$build/make_fixtures" "$fixtures" huge
  fi
  export OSTREL_BENCH_HUGE=1
fi

for b in "$build"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
