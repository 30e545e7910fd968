# SPDX-License-Identifier: MIT
"""End-to-end runs of long operations in a private tmux at 80x25: a scan
made slow in a controlled way (ostrel_testbed: every find waits 40 ms, so a
fixture of 65 directories takes a few seconds) shows its count on the
message line and stops at Ctrl+C with the error of an aborted call; a
critical error met during that scan is answered and row 25 is back at
once; and the real program printing to a command that takes 2 s and
fails: the printer's critical error is answered with Retry and row 25
shows "Printing . . ." again within 200 ms while the job is sent again.  argv[1] is the build
directory."""
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import row, wait_row  # noqa: E402

PRINTING = " MSG: Printing . . ."
STOPPED = " ERR: Error building directory tree : Invalid function number"


def seconds_until_row(t, n, pattern, timeout):
    """Polls as fast as tmux answers; the seconds it took, or a failure."""
    start = time.time()
    while True:
        if re.search(pattern, row(t, n)):
            return time.time() - start
        if time.time() - start > timeout:
            raise AssertionError("row %d never matched %r; screen:\n%s" % (n, pattern, t.screen()))


def make_tree_fixture(root):
    for top in ("ALPHA", "BETA"):
        for i in range(32):
            os.makedirs(os.path.join(root, top, "D%02d" % i))


def start(t, command, root, env=None):
    full_env = {"OSTREL_DRIVES": "C=" + root, "TZ": "UTC"}
    full_env.update(env or {})
    t.start(command, env=full_env, cwd=root)
    t.wait_for("to continue")
    t.keys("Enter")
    t.wait_for("to select from list")


def quit_program(t):
    t.leave()


def scan_stopped_by_ctrl_c(build, root):
    t = tmuxlib.Tmux("longscan")
    try:
        start(t, tmuxlib.shlex_quote(os.path.join(build, "ostrel_testbed")) + " --slow-finds 40", root)
        t.keys("t")
        counted = wait_row(t, 25, r"^ MSG: Building directory tree \. \. \. \d+ director(y|ies)", timeout=10)
        first = int(re.search(r"(\d+) director", counted).group(1))
        later = wait_row(t, 25, r"(\d+) directories", timeout=10)
        t.keys("C-c")
        took = seconds_until_row(t, 25, "^" + re.escape(STOPPED), timeout=5)
        if took > 0.5:
            raise AssertionError("the scan went on %.2f s after Ctrl+C" % took)
        print("scan: count first shown at %d directories, stopped %.3f s after Ctrl+C" % (first, took))
        if first > 60:
            raise AssertionError("the count showed only at %d directories: %r %r" % (first, counted, later))
        t.keys("Enter")
        wait_row(t, 25, r"^ MSG: Press menu Letter to activate\. *$")
        wait_row(t, 2, r"^ \*NO FILES\* *$")
        # The drive has no tree, so T scans again; this time it runs to the end.
        t.keys("t")
        t.wait_for("to select directory", timeout=30)
        wait_row(t, 3, r"^ <ROOT> *$")
        wait_row(t, 4, r"ALPHA")
        quit_program(t)
    finally:
        t.stop()


def critical_during_a_scan(build, root):
    t = tmuxlib.Tmux("longcrit")
    try:
        start(t, tmuxlib.shlex_quote(os.path.join(build, "ostrel_testbed")) +
              " --slow-finds 40 --critical-find 40:2:2", root)
        t.keys("t")
        wait_row(t, 25, r"^ CRITICAL ERROR: Drive C : DRIVE NOT READY / R\)etry A\)bort", timeout=15)
        t.keys("x")  # no answer: the line stays
        t.keys("r")
        took = seconds_until_row(t, 25, r"^ MSG: Building directory tree", timeout=5)
        if took > 0.2:
            raise AssertionError("row 25 came back %.3f s after the answer" % took)
        print("scan: row 25 back %.3f s after the answer" % took)
        t.wait_for("to select directory", timeout=30)
        quit_program(t)
    finally:
        t.stop()


def critical_during_a_long_print(build, root):
    """A printer command that takes 2 s and then fails: each attempt at the
    job ends in the printer's critical error.  After Retry the job is sent
    again and takes 2 s more, so the printout is still running when row 25
    must be back; Abort at the second prompt ends it."""
    for i in range(3):
        open(os.path.join(root, "F%04d.TXT" % i), "w").close()
    t = tmuxlib.Tmux("longprint")
    try:
        start(t, tmuxlib.shlex_quote(os.path.join(build, "ostrel")), root,
              env={"OSTREL_PRINTER": "|sleep 2; exit 3"})
        t.keys("p")
        t.wait_for("Append CR to each line (Y/N)?")
        t.keys("n")
        wait_row(t, 25, "^" + re.escape(PRINTING))
        prompt = r"^ CRITICAL ERROR: Drive . : PROBLEM WITH PRINTER / R\)etry A\)bort"
        wait_row(t, 25, prompt, timeout=15)
        t.keys("r")
        took = seconds_until_row(t, 25, "^" + re.escape(PRINTING) + " *$", timeout=1.5)
        if took > 0.2:
            raise AssertionError("row 25 came back %.3f s after the answer" % took)
        print("print: row 25 back %.3f s after the answer" % took)
        wait_row(t, 25, prompt, timeout=15)
        t.keys("a")
        wait_row(t, 25, r"^ MSG: Press menu Letter to activate, or use", timeout=20)
        quit_program(t)
    finally:
        t.stop()


def main():
    tmuxlib.need_tmux()
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    tree_root = tmuxlib.temp_dir("longscan")
    print_root = tmuxlib.temp_dir("longprint")
    try:
        make_tree_fixture(tree_root)
        scan_stopped_by_ctrl_c(build, tree_root)
        critical_during_a_scan(build, tree_root)
        critical_during_a_long_print(build, print_root)
    finally:
        shutil.rmtree(tree_root, ignore_errors=True)
        shutil.rmtree(print_root, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
