# SPDX-License-Identifier: MIT
"""The machine's ranks at the call level: no object file of a rank folder
of platform/machine/ uses a symbol that a file of a higher rank defines.
The include rule alone would miss a function declared in a low header and
defined high up (the machine state once lived in set-up).  Read from the
compiled objects with nm; weak symbols (inline functions, templates) are
defined wherever they are used and count for no file.  The rule is first
checked against a small table that breaks it.  An object whose source is
gone (left in the build directory by a move) is not read.
argv: SOURCE_DIR OBJECT_DIR (the platform module's CMakeFiles/<target>.dir)."""
import os
import subprocess
import sys

RANKS = ("base", "state", "dirs", "paths", "services", "setup")
MACHINE = "platform/machine/"


def rank_of(rel):
    """The rank of a machine file, or None for a file outside the ranks."""
    if not rel.startswith(MACHINE):
        return None
    folder = rel[len(MACHINE):].split("/")[0]
    return RANKS.index(folder) if folder in RANKS else None


def symbols(path, *options):
    out = subprocess.run(["nm", *options, path], capture_output=True, text=True, check=True).stdout
    return [line.split() for line in out.splitlines() if line.strip()]


def read_objects(source_dir, object_dir):
    """{source file: (defined strong symbols, used undefined symbols)}."""
    table = {}
    for path, _, files in os.walk(os.path.join(object_dir, "platform", "machine")):
        for name in files:
            if not name.endswith(".o"):
                continue
            full = os.path.join(path, name)
            rel = os.path.relpath(full, object_dir)[: -len(".o")]
            if not os.path.isfile(os.path.join(source_dir, rel)):
                continue
            defined = {f[2] for f in symbols(full, "--defined-only", "-g") if len(f) == 3 and f[1] in "TDBRC"}
            used = {f[1] for f in symbols(full, "-u") if len(f) == 2}
            table[rel] = (defined, used)
    return table


def violations(table):
    owner = {}
    for rel, (defined, _) in table.items():
        for sym in defined:
            owner[sym] = rel
    bad = []
    for rel in sorted(table):
        rank = rank_of(rel)
        if rank is None:
            continue
        for sym in sorted(table[rel][1]):
            above = owner.get(sym)
            if above is not None and rank_of(above) is not None and rank_of(above) > rank:
                bad.append("%s uses %s, defined in %s of a higher rank" % (rel, sym, above))
    return bad


def self_check():
    table = {
        "platform/machine/state/low.cpp": ({"low"}, {"top", "beside", "base_call", "outer"}),
        "platform/machine/state/beside.cpp": ({"beside"}, set()),
        "platform/machine/base/b.cpp": ({"base_call"}, set()),
        "platform/machine/setup/top.cpp": ({"top"}, {"low"}),
        "platform/outer.cpp": ({"outer"}, {"top"}),
    }
    found = violations(table)
    wanted = ["platform/machine/state/low.cpp uses top, defined in platform/machine/setup/top.cpp"]
    missed = [w for w in wanted if not any(line.startswith(w) for line in found)]
    unwanted = [line for line in found if not any(line.startswith(w) for w in wanted)]
    return missed, unwanted


def main():
    missed, unwanted = self_check()
    if missed or unwanted:
        print("the call rule no longer catches: %s; wrongly reports: %s" % (missed, unwanted))
        return 1
    table = read_objects(sys.argv[1], sys.argv[2])
    if not any(rank_of(rel) is not None for rel in table):
        print("no object files of %s under %s" % (MACHINE, sys.argv[2]))
        return 1
    bad = violations(table)
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
