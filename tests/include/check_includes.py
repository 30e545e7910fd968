# SPDX-License-Identifier: MIT
"""Who may include what: lib/ reaches (directly or through other headers)
only the machine's service headers, never set-up, test-hook or back-end
headers; demo/ includes the platform's service headers, machine set-up only
in its program entry and listing modes, the console back ends only in its
program entry, and test hooks nowhere; the service headers pull in none of
the others; inside platform/machine/ each file lies in a rank folder and
includes only headers of its own rank or a lower one.  The rules are
first checked against a small tree that breaks
each of them, so a rule that can no longer fail is caught too.
argv: SOURCE_DIR."""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

SERVICES = {"platform/disk.h", "platform/error_codes.h", "platform/console.h", "platform/key_codes.h"}
SETUP = "platform/machine_setup.h"
HOOKS = "platform/machine_hooks.h"
BACKENDS = "platform/console_backends.h"
SIGNALS = "platform/program_signals.h"

# demo/ may include these platform headers anywhere...
DEMO_PLATFORM = SERVICES | {"platform/cp437.h", "platform/message_text.h", "platform/json_text.h"}
# ...and these only in the files named.
DEMO_ONLY_IN = {
    SETUP: {"demo/main.cpp", "demo/listing_out.cpp"},
    BACKENDS: {"demo/main.cpp"},
    SIGNALS: {"demo/main.cpp"},
}
LIB_PLATFORM = {"platform/disk.h", "platform/error_codes.h"}

MACHINE = "platform/machine"
# The machine's rank folders, lowest first.
RANKS = ("base", "state", "dirs", "paths", "services", "setup")


def includes_of(root, rel):
    """The project files rel includes, as paths from root."""
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        text = f.read()
    found = []
    for name in INCLUDE.findall(text):
        beside = os.path.normpath(os.path.join(os.path.dirname(rel), name))
        if os.path.isfile(os.path.join(root, name)):
            found.append(name)
        elif os.path.isfile(os.path.join(root, beside)):
            found.append(beside)
    return found


def reachable(root, rel):
    """Every project header rel reaches through includes."""
    seen, todo = set(), [rel]
    while todo:
        for inc in includes_of(root, todo.pop()):
            if inc not in seen:
                seen.add(inc)
                todo.append(inc)
    return seen


def sources(root, folder):
    out = []
    for path, _, files in os.walk(os.path.join(root, folder)):
        for name in files:
            if name.endswith((".cpp", ".h")):
                out.append(os.path.relpath(os.path.join(path, name), root))
    return sorted(out)


def rank_of(rel):
    """The rank of a file of the machine, or None outside every rank folder."""
    parts = rel.split("/")
    if len(parts) < 4 or "/".join(parts[:2]) != MACHINE or parts[2] not in RANKS:
        return None
    return RANKS.index(parts[2])


def rank_violations(root):
    bad = []
    for rel in sources(root, MACHINE):
        rank = rank_of(rel)
        if rank is None:
            bad.append("%s lies in no rank folder of %s (%s)" % (rel, MACHINE, ", ".join(RANKS)))
            continue
        for inc in includes_of(root, rel):
            if not inc.startswith(MACHINE + "/"):
                continue
            above = rank_of(inc)
            if above is None or above > rank:
                bad.append("%s includes %s of a higher rank (ranks: %s)" % (rel, inc, " < ".join(RANKS)))
    return bad


def violations(root):
    bad = rank_violations(root)
    lib = sources(root, "lib")
    demo = sources(root, "demo")
    if not lib or not demo:
        bad.append("no sources found under %s/lib or demo" % root)
    for rel in lib:
        for inc in sorted(reachable(root, rel)):
            if inc.startswith(("tests/", "demo/")) or (inc.startswith("platform/") and inc not in LIB_PLATFORM):
                bad.append("%s reaches %s (lib may reach only %s)" % (rel, inc, ", ".join(sorted(LIB_PLATFORM))))
    for rel in demo:
        for inc in includes_of(root, rel):
            if inc.startswith("tests/"):
                bad.append("%s includes the test file %s" % (rel, inc))
            elif inc in DEMO_ONLY_IN:
                if rel not in DEMO_ONLY_IN[inc]:
                    bad.append("%s includes %s (only %s may)" % (rel, inc, ", ".join(sorted(DEMO_ONLY_IN[inc]))))
            elif inc.startswith("platform/") and inc not in DEMO_PLATFORM:
                bad.append("%s includes %s (not a service header)" % (rel, inc))
        for inc in reachable(root, rel):
            if inc == HOOKS:
                bad.append("%s reaches the test hooks %s" % (rel, HOOKS))
    for rel in sorted(SERVICES):
        if not os.path.isfile(os.path.join(root, rel)):
            bad.append("service header %s is missing" % rel)
            continue
        for inc in reachable(root, rel):
            if inc in (SETUP, HOOKS, BACKENDS):
                bad.append("service header %s reaches %s" % (rel, inc))
    return bad


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def self_check():
    """A tree that breaks each rule once: each must be reported."""
    with tempfile.TemporaryDirectory(prefix="ostrel-includes-") as root:
        for rel in SERVICES | {SETUP, HOOKS, BACKENDS, "platform/cp437.h", "platform/machine/paths/dos_path.h"}:
            write(root, rel, "#pragma once\n")
        write(root, "platform/disk.h", '#pragma once\n#include "error_codes.h"\n')
        write(root, "platform/console.h", '#pragma once\n#include "platform/console_backends.h"\n')
        write(root, "lib/a.h", '#pragma once\n#include "platform/machine_hooks.h"\n')
        write(root, "lib/b.cpp", '#include "lib/a.h"\n#include "platform/disk.h"\n')
        write(root, "lib/c.cpp", '#include "platform/machine/paths/dos_path.h"\n')
        write(root, "demo/main.cpp", '#include "platform/machine_setup.h"\n#include "platform/console_backends.h"\n')
        write(root, "demo/x.cpp", '#include "platform/machine_setup.h"\n#include "tests/support/y.h"\n')
        write(root, "tests/support/y.h", '#pragma once\n#include "platform/machine_hooks.h"\n')
        write(root, "demo/z.cpp", '#include "platform/machine/paths/dos_path.h"\n')
        write(root, "platform/machine/base/low.cpp", '#include "platform/machine/paths/dos_path.h"\n')
        write(root, "platform/machine/paths/same.cpp", '#include "platform/machine/paths/dos_path.h"\n')
        write(root, "platform/machine/setup/top.cpp", '#include "platform/machine/paths/dos_path.h"\n')
        write(root, "platform/machine/loose.cpp", '#include "platform/machine/base/low.h"\n')
        found = "\n".join(violations(root))
        wanted = ["lib/b.cpp reaches platform/machine_hooks.h", "lib/c.cpp reaches platform/machine/paths/dos_path.h",
                  "demo/x.cpp includes platform/machine_setup.h", "demo/x.cpp includes the test file",
                  "demo/x.cpp reaches the test hooks", "demo/z.cpp includes platform/machine/paths/dos_path.h",
                  "service header platform/console.h reaches platform/console_backends.h",
                  "platform/machine/base/low.cpp includes platform/machine/paths/dos_path.h of a higher rank",
                  "platform/machine/loose.cpp lies in no rank folder"]
        missed = [w for w in wanted if w not in found]
        unwanted = [line for line in found.split("\n")
                    if line.startswith(("demo/main.cpp", "platform/machine/paths/", "platform/machine/setup/"))
                    or "disk.h reaches" in line]
        return missed, unwanted


def main():
    missed, unwanted = self_check()
    if missed or unwanted:
        print("the include rules no longer catch: %s; wrongly report: %s" % (missed, unwanted))
        return 1
    bad = violations(os.path.abspath(sys.argv[1]))
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
