# SPDX-License-Identifier: MIT
"""No function in platform/ or lib/ is longer than MAX_LINES lines, as
pmccabe counts them (its fifth column: the lines from the function's head
to its closing brace).  The rule is first checked against a small tree
with one function just at the limit and one just over it, so a check that
can no longer fail is caught too.
argv: PMCCABE SOURCE_DIR."""
import os
import subprocess
import sys
import tempfile

MAX_LINES = 60
FOLDERS = ("platform", "lib")

# Functions still over the limit while they are being split, as (file
# name, function name).  Each is to go: whoever splits one removes it here,
# and the check reports an entry whose function is no longer over the limit.
ALLOWED_FOR_NOW = set()


def sources(root):
    out = []
    for folder in FOLDERS:
        for path, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                if name.endswith((".cpp", ".h")):
                    out.append(os.path.join(path, name))
    return sorted(out)


def measured(pmccabe, root):
    """(relative file, function, lines) of every function pmccabe finds."""
    files = sources(root)
    if not files:
        raise SystemExit("no sources found under %s/%s" % (root, " or ".join(FOLDERS)))
    run = subprocess.run([pmccabe] + files, capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit("pmccabe failed (%d): %s" % (run.returncode, run.stderr.strip()))
    found = []
    for line in run.stdout.splitlines():
        # modified, traditional, statements, first line, lines, file(line): name
        columns = line.split("\t")
        if len(columns) < 6:
            continue
        where, _, name = columns[5].partition(": ")
        path = where[:where.rfind("(")]
        name = name.replace("anonymous_namespace::", "")
        found.append((os.path.relpath(path, root), name, int(columns[4])))
    return found


def violations(pmccabe, root, allowed):
    bad = []
    still_long = set()
    for rel, name, lines in measured(pmccabe, root):
        if lines <= MAX_LINES:
            continue
        key = (os.path.basename(rel), name)
        if key in allowed:
            still_long.add(key)
            continue
        bad.append("%s: %s is %d lines (at most %d)" % (rel, name, lines, MAX_LINES))
    for file, name in sorted(allowed - still_long):
        bad.append("%s: %s is no longer over %d lines: remove it from ALLOWED_FOR_NOW" % (file, name, MAX_LINES))
    return bad


def function(name, lines):
    """A C++ function of exactly `lines` lines, head to closing brace."""
    body = "".join("  x += %d;\n" % i for i in range(lines - 3))
    return "int %s(int x) {\n%s  return x;\n}\n" % (name, body)


def self_check(pmccabe):
    """A function at the limit passes, one over it is reported, an allowed
    one is not, and an allowed one that is short again is reported."""
    with tempfile.TemporaryDirectory(prefix="ostrel-lengths-") as root:
        os.makedirs(os.path.join(root, "platform", "machine"))
        os.makedirs(os.path.join(root, "lib"))
        with open(os.path.join(root, "platform", "machine", "a.cpp"), "w") as f:
            f.write(function("at_limit", MAX_LINES) + function("over_limit", MAX_LINES + 1))
        with open(os.path.join(root, "lib", "b.cpp"), "w") as f:
            f.write("namespace {\n" + function("long_for_now", MAX_LINES + 5) + "}\n" +
                    function("short_again", 10))
        allowed = {("b.cpp", "long_for_now"), ("b.cpp", "short_again")}
        found = violations(pmccabe, root, allowed)
        wanted = ["platform/machine/a.cpp: over_limit is %d lines" % (MAX_LINES + 1),
                  "b.cpp: short_again is no longer over"]
        missed = [w for w in wanted if not any(line.startswith(w) for line in found)]
        unwanted = [line for line in found if "at_limit" in line or "long_for_now" in line]
        return missed, unwanted


def main():
    pmccabe, root = sys.argv[1], os.path.abspath(sys.argv[2])
    missed, unwanted = self_check(pmccabe)
    if missed or unwanted:
        print("the length rule no longer catches: %s; wrongly reports: %s" % (missed, unwanted))
        return 1
    bad = violations(pmccabe, root, ALLOWED_FOR_NOW)
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
