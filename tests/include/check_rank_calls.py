# SPDX-License-Identifier: MIT
"""The machine's ranks at the call level: no object file of a rank folder
of platform/machine/ uses a symbol that a file of a higher rank defines,
and no two of its files use each other, directly or through others of
the same folder (a cycle: neither can be read or changed without the
other).  The include rule alone would miss a function declared in a low
header and defined high up (the machine state once lived in set-up).
Read from the compiled objects with nm; weak symbols (inline functions,
templates) are defined wherever they are used and count for no file.
Both rules are first checked against a small table that breaks them.  An
object whose source is gone (left in the build directory by a move) is
not read.
argv: SOURCE_DIR OBJECT_DIR (the platform module's CMakeFiles/<target>.dir)."""
import os
import subprocess
import sys

RANKS = ("base", "state", "dirs", "paths", "services", "setup")
MACHINE = "platform/machine/"

# Cycles still there while they are being broken, each as the set of its
# files.  Each is to go: whoever breaks one removes it here, and the check
# reports an entry that is no longer a cycle.
ALLOWED_CYCLES_FOR_NOW = set()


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


def owners(table):
    owner = {}
    for rel, (defined, _) in table.items():
        for sym in defined:
            owner[sym] = rel
    return owner


def violations(table):
    owner = owners(table)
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


def uses(table):
    """{machine file: {machine file whose symbols it uses: those symbols}}."""
    owner = owners(table)
    graph = {}
    for rel in table:
        if rank_of(rel) is None:
            continue
        graph[rel] = {}
        for sym in table[rel][1]:
            other = owner.get(sym)
            if other is not None and other != rel and rank_of(other) is not None:
                graph[rel].setdefault(other, set()).add(sym)
    return graph


def cycles(graph):
    """The sets of files that reach each other (strongly connected
    components of more than one file), by Tarjan's algorithm."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(start):
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, edges = work[-1]
            step = next(edges, None)
            if step is not None:
                if step not in index:
                    index[step] = low[step] = len(index)
                    stack.append(step)
                    on_stack.add(step)
                    work.append((step, iter(sorted(graph[step]))))
                elif step in on_stack:
                    low[node] = min(low[node], index[step])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                part = set()
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    part.add(member)
                    if member == node:
                        break
                if len(part) > 1:
                    found.append(frozenset(part))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def cycle_violations(table, allowed):
    graph = uses(table)
    bad = []
    found = cycles(graph)
    for part in sorted(found, key=sorted):
        if part in allowed:
            continue
        edges = ["%s uses %s of %s" % (a, ", ".join(sorted(graph[a][b])), b)
                 for a in sorted(part) for b in sorted(graph[a]) if b in part]
        bad.append("a cycle of %d files: %s" % (len(part), "; ".join(edges)))
    for part in sorted(allowed - set(found), key=sorted):
        bad.append("no longer a cycle, remove it from ALLOWED_CYCLES_FOR_NOW: %s" % ", ".join(sorted(part)))
    return bad


def cycle_self_check():
    """A pair that uses each other, three files in a ring, a chain that is
    no cycle, a cycle through a file outside the ranks (not the machine's
    concern), and an allowed cycle that is gone."""
    m = MACHINE + "services/"
    table = {
        m + "a.cpp": ({"a"}, {"b"}),
        m + "b.cpp": ({"b"}, {"a", "c"}),
        m + "c.cpp": ({"c"}, {"d"}),
        m + "d.cpp": ({"d"}, {"e"}),
        m + "e.cpp": ({"e"}, {"c"}),
        m + "f.cpp": ({"f"}, {"g", "outer"}),
        m + "g.cpp": ({"g"}, set()),
        "platform/outer.cpp": ({"outer"}, {"f"}),
    }
    gone = frozenset({m + "f.cpp", m + "g.cpp"})
    found = cycle_violations(table, {gone})
    wanted = ["a cycle of 2 files: %sa.cpp uses b of %sb.cpp; %sb.cpp uses a of %sa.cpp" % (m, m, m, m),
              "a cycle of 3 files: %sc.cpp uses d of %sd.cpp; %sd.cpp uses e of %se.cpp; "
              "%se.cpp uses c of %sc.cpp" % (m, m, m, m, m, m),
              "no longer a cycle, remove it from ALLOWED_CYCLES_FOR_NOW: %sf.cpp, %sg.cpp" % (m, m)]
    return [w for w in wanted if w not in found], [line for line in found if line not in wanted]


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
    for rule, check in (("call", self_check), ("cycle", cycle_self_check)):
        missed, unwanted = check()
        if missed or unwanted:
            print("the %s rule no longer catches: %s; wrongly reports: %s" % (rule, missed, unwanted))
            return 1
    table = read_objects(sys.argv[1], sys.argv[2])
    if not any(rank_of(rel) is not None for rel in table):
        print("no object files of %s under %s" % (MACHINE, sys.argv[2]))
        return 1
    bad = violations(table) + cycle_violations(table, ALLOWED_CYCLES_FOR_NOW)
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
