#!/usr/bin/env bash
# equality.sh BUILD FIXTURES [--snapshot | --update]
#
# Shows that a change gives the same outputs as before: runs equality_dump
# (tools/) over the big, wide and deep benchmark fixtures and compares
#  - the outputs that do not depend on when the fixtures were made (tree
#    scan, tree log bytes, tree read from the log, find and directory list
#    without dates) with the digests kept in tools/equality.sha256;
#  - every output, dates and times included, with a snapshot of these same
#    fixture copies taken earlier with --snapshot (FIXTURES/equality-snapshot;
#    it is set aside when the fixtures were made again since).
# --update writes the current undated digests to tools/equality.sha256 (for
# a change meant to change output).  Exits 1 on any difference.
set -eu
build=${1:?usage: equality.sh BUILD FIXTURES [--snapshot | --update]}
fixtures=${2:?usage: equality.sh BUILD FIXTURES [--snapshot | --update]}
mode=${3:-}
repo=$(cd "$(dirname "$0")/.." && pwd)
stored=$repo/tools/equality.sha256
snapshot=$fixtures/equality-snapshot
sets=(big wide deep)
export TZ=UTC LC_ALL=C.UTF-8

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-equality-XXXXXX")

# The fixture copies, by inode and change time of each set's top directory.
stamp() { for s in "${sets[@]}"; do stat -c "$s %i %Z" "$fixtures/$s"; done; }

for s in "${sets[@]}"; do
  [ -d "$fixtures/$s" ] || { echo "no fixture $fixtures/$s (make fixtures)" >&2; exit 2; }
  mkdir -p "$work/out/$s"
  "$build/equality_dump" "$fixtures/$s" "$work/out/$s"
done
(cd "$work/out" && sha256sum */tree.txt */logtree.txt */log.bin */find.undated.txt */list.undated.txt) \
  > "$work/undated.sha256"

case "$mode" in
  --update)
    cp "$work/undated.sha256" "$stored"
    echo "stored the undated digests in $stored"
    rm -rf "$work"; exit 0 ;;
  --snapshot)
    rm -rf "$snapshot"
    cp -r "$work/out" "$snapshot"
    stamp > "$snapshot/stamp"
    echo "snapshot of every output taken in $snapshot"
    rm -rf "$work"; exit 0 ;;
  "") ;;
  *) echo "unknown option $mode" >&2; exit 2 ;;
esac

status=0
if (cd "$work/out" && sha256sum --quiet -c "$stored"); then
  echo "equal to the stored digests: tree, tree log, log read back, find and lists without dates (${sets[*]})"
else
  echo "DIFFERENT from the stored digests (lines above)"
  status=1
fi

if [ ! -f "$snapshot/stamp" ]; then
  echo "dates and times not compared: no snapshot (take one with: $0 $build $fixtures --snapshot)"
elif ! stamp | cmp -s - "$snapshot/stamp"; then
  echo "dates and times not compared: the fixtures were made again after the snapshot (take a new one)"
elif diff -r -q "$snapshot" "$work/out" | grep -v "Only in $snapshot: stamp"; then
  echo "DIFFERENT from the snapshot (files above; diff them to see where)"
  status=1
else
  echo "equal to the snapshot, dates and times included"
fi
exit $status
