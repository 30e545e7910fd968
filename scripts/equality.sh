#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# equality.sh BUILD FIXTURES [--snapshot | --update]
#
# Shows that a change gives the same outputs as before: runs equality_dump
# (tools/) over the big, wide and deep benchmark fixtures, once with
# OSTREL_THREADS=1 (the one-thread path) and once with OSTREL_THREADS=8, and
# compares
#  - the two runs with each other, every output, dates and times included:
#    the threads may change the time only;
#  - the outputs that do not depend on when the fixtures were made (tree
#    scan, tree log bytes, tree read from the log, find and directory list
#    without dates) of both runs with the digests kept in tools/equality.sha256;
#  - every output of both runs, dates and times included, with a snapshot of
#    these same fixture copies taken earlier with --snapshot
#    (FIXTURES/equality-snapshot; it is set aside when the fixtures were made
#    again since).
# --update writes the current undated digests to tools/equality.sha256 (for
# a change meant to change output); it and --snapshot store the one-thread
# run's outputs, and only when the two runs agree.  Exits 1 on any difference.
set -eu
build=${1:?usage: equality.sh BUILD FIXTURES [--snapshot | --update]}
fixtures=${2:?usage: equality.sh BUILD FIXTURES [--snapshot | --update]}
mode=${3:-}
repo=$(cd "$(dirname "$0")/.." && pwd)
stored=$repo/tools/equality.sha256
snapshot=$fixtures/equality-snapshot
sets=(big wide deep)
threads=(1 8)
export TZ=UTC LC_ALL=C.UTF-8

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-equality-XXXXXX")

# The fixture copies, by inode and change time of each set's top directory.
stamp() { for s in "${sets[@]}"; do stat -c "$s %i %Z" "$fixtures/$s"; done; }

for s in "${sets[@]}"; do
  [ -d "$fixtures/$s" ] || { echo "no fixture $fixtures/$s (make fixtures)" >&2; exit 2; }
  for n in "${threads[@]}"; do
    mkdir -p "$work/threads-$n/$s"
    said=$(OSTREL_THREADS=$n "$build/equality_dump" "$fixtures/$s" "$work/threads-$n/$s")
    # A dump that did not get the count would compare a run with itself.
    [ "$said" = "threads $n" ] || { echo "equality_dump ran with \"$said\", not $n threads" >&2; exit 2; }
  done
done
# The one-thread run is the reference; the other runs must equal it.
out=$work/threads-${threads[0]}
(cd "$out" && sha256sum */tree.txt */logtree.txt */log.bin */find.undated.txt */list.undated.txt) \
  > "$work/undated.sha256"

status=0
for n in "${threads[@]:1}"; do
  if diff -r -q "$out" "$work/threads-$n"; then
    echo "OSTREL_THREADS=${threads[0]} and OSTREL_THREADS=$n give the same outputs, dates and times included (${sets[*]})"
  else
    echo "DIFFERENT between OSTREL_THREADS=${threads[0]} and OSTREL_THREADS=$n (files above; diff them to see where)"
    status=1
  fi
done

case "$mode" in
  --update|--snapshot)
    if [ $status -ne 0 ]; then
      echo "nothing stored: the runs with different thread counts differ" >&2
      rm -rf "$work"; exit 1
    fi ;;&
  --update)
    cp "$work/undated.sha256" "$stored"
    echo "stored the undated digests in $stored"
    rm -rf "$work"; exit 0 ;;
  --snapshot)
    rm -rf "$snapshot"
    cp -r "$out" "$snapshot"
    stamp > "$snapshot/stamp"
    echo "snapshot of every output taken in $snapshot"
    rm -rf "$work"; exit 0 ;;
  "") ;;
  *) echo "unknown option $mode" >&2; rm -rf "$work"; exit 2 ;;
esac

for n in "${threads[@]}"; do
  if (cd "$work/threads-$n" && sha256sum --quiet -c "$stored"); then
    echo "OSTREL_THREADS=$n: equal to the stored digests: tree, tree log, log read back, find and lists without dates (${sets[*]})"
  else
    echo "OSTREL_THREADS=$n: DIFFERENT from the stored digests (lines above)"
    status=1
  fi
done

if [ ! -f "$snapshot/stamp" ]; then
  echo "dates and times not compared with a snapshot: none taken (take one with: $0 $build $fixtures --snapshot)"
elif ! stamp | cmp -s - "$snapshot/stamp"; then
  echo "dates and times not compared with a snapshot: the fixtures were made again after it (take a new one)"
else
  for n in "${threads[@]}"; do
    if diff -r -q "$snapshot" "$work/threads-$n" | grep -v "Only in $snapshot: stamp"; then
      echo "OSTREL_THREADS=$n: DIFFERENT from the snapshot (files above; diff them to see where)"
      status=1
    else
      echo "OSTREL_THREADS=$n: equal to the snapshot, dates and times included"
    fi
  done
fi
if [ $status -eq 0 ]; then rm -rf "$work"; else echo "the outputs of this run: $work"; fi
exit $status
