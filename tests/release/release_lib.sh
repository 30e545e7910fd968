# SPDX-License-Identifier: MIT
# What the release tests share (sourced, with a name for the scratch
# directory): the scratch directory $work, removed at the end; failures
# counted by fail and reported by finish; the strip check both make.
set -eu
export LC_ALL=C
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
start=$SECONDS
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-$1-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
stripped() { ! readelf -S -W "$1" | grep -q -e '\.symtab' -e '\.debug_info'; }
finish() {
  [ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
  echo "ok"
}
