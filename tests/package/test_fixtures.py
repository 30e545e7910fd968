# SPDX-License-Identifier: MIT
"""tools/make_fixtures, the benchmark trees: the same names from the same
seed on every run (the stored equality digests rest on it), other names
from another seed, the shapes the benchmarks expect, and a set made afresh
over an older one and over what a run cut short left.  The wide and deep
sets only: big and huge take seconds and are checked by make equality.
argv: BUILD_DIR SOURCE_DIR."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package_support import finish, run, scratch  # noqa: E402


def make(tool, out, *args):
    return run([tool, out] + list(args), timeout=120)


def listing(root):
    """Every entry below root: relative path and kind, sorted."""
    rows = []
    for path, dirs, files in os.walk(root):
        rows += [(os.path.relpath(os.path.join(path, d), root), "d") for d in dirs]
        rows += [(os.path.relpath(os.path.join(path, f), root), "f") for f in files]
    return sorted(rows)


def check_wide(rows, failures):
    dirs = [p for p, k in rows if k == "d"]
    files = [p for p, k in rows if k == "f"]
    if (len(dirs), len(files)) != (500, 20000):
        failures.append("wide: %d directories, %d files; wanted 500 and 20000" % (len(dirs), len(files)))
    if any(os.sep in p for p, _ in rows):
        failures.append("wide: entries below its sub-directories")
    names = [os.path.basename(p) for p, _ in rows]
    if len({n.upper() for n in names}) != len(names):
        failures.append("wide: names that differ only by case")
    long_ones = [n for n in names if n != n.upper() or " " in n or n.count(".") > 1 or len(n.split(".")[0]) > 8]
    if not 0.2 < len(long_ones) / len(names) < 0.4:
        failures.append("wide: %d of %d names long or mixed-case, wanted about 30%%" % (len(long_ones), len(names)))


def check_deep(rows, failures):
    dirs = sorted((p for p, k in rows if k == "d"), key=len)
    chain = all(dirs[i + 1].startswith(dirs[i] + os.sep) for i in range(len(dirs) - 1))
    if len(dirs) != 60 or not chain:
        failures.append("deep: %d directories, %s one chain; wanted 60 in one" % (len(dirs), "" if chain else "not"))
    per_dir = {}
    for p, k in rows:
        if k == "f":
            per_dir[os.path.dirname(p)] = per_dir.get(os.path.dirname(p), 0) + 1
    if sorted(per_dir) != sorted(dirs) or set(per_dir.values()) != {3}:
        failures.append("deep: files per directory %s, wanted 3 in each of the 60" % sorted(per_dir.values()))


def make_and_compare(tool, work, failures):
    first, second, other = (os.path.join(work, n) for n in ("first", "second", "other"))
    make(tool, first, "wide", "deep")
    # One set alone, in the other order, gives the same tree.
    make(tool, second, "deep")
    make(tool, second, "wide")
    make(tool, other, "--seed", "7", "wide", "deep")
    for s in ("wide", "deep"):
        a, b, c = (listing(os.path.join(d, s)) for d in (first, second, other))
        if a != b:
            failures.append("%s: two runs with the same seed differ, e.g. %s" % (s, sorted(set(a) ^ set(b))[:3]))
        if a == c:
            failures.append("%s: seed 7 gives the same tree as the default seed" % s)
    check_wide(listing(os.path.join(first, "wide")), failures)
    check_deep(listing(os.path.join(first, "deep")), failures)

    # Made again over an older set and over a partial one: the old
    # entries are gone, the partial directory too, the tree the same.
    with open(os.path.join(first, "deep", "stale.txt"), "w"):
        pass
    os.makedirs(os.path.join(first, ".deep.partial", "left"))
    make(tool, first, "deep")
    if listing(os.path.join(first, "deep")) != listing(os.path.join(second, "deep")):
        failures.append("deep made again over an older copy differs from a fresh one")
    if sorted(os.listdir(first)) != ["deep", "wide"]:
        failures.append("left beside the sets: %s" % sorted(os.listdir(first)))

    bad = subprocess.run([tool, work, "--seed", "x"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if bad.returncode != 2 or "usage" not in bad.stderr:
        failures.append("a bad seed gave exit %d, %r" % (bad.returncode, bad.stderr))


def main():
    tool = os.path.join(os.path.abspath(sys.argv[1]), "make_fixtures")
    failures = []
    with scratch("ostrel-fixtures-test-") as work:
        try:
            make_and_compare(tool, work, failures)
        except AssertionError as e:
            failures.append(str(e))
    finish(failures)


if __name__ == "__main__":
    main()
