#!/usr/bin/env bash
# Runs every benchmark against the fixture trees and prints their ratios.
set -eu
build=${1:-build}
fixtures=${2:-/tmp/ostrel-fixtures}
export OSTREL_FIXTURES=$fixtures
for b in "$build"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
