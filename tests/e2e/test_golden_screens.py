# SPDX-License-Identifier: MIT
"""Golden screens: the intro, the directory view, the tree view and the help
screen of the demo, each captured from a private tmux at 80x25 with its
colours and trailing blanks (capture-pane -e -N) and compared byte for byte with its file in
tests/e2e/golden/; then the same at 80x24, 80x23 and 60x12, the windows a
smaller terminal shows (name-80x24.txt, ...).  The fixture drive is fixed (names, sizes, times; TZ=UTC)
so the screens are the same on every run.

After a change that is meant to alter a screen, rewrite the files and
review the difference before committing it:

    OSTREL_GOLDEN_UPDATE=1 python3 tests/e2e/test_golden_screens.py build
    git diff tests/e2e/golden/

(A new tmux version that writes its colour escapes differently asks for the
same.)  argv[1] is the build directory; exit 0 on success, 1 with the
reasons."""
import difflib
import os
import shlex
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
UPDATE = os.environ.get("OSTREL_GOLDEN_UPDATE", "") not in ("", "0")
STAMP = 1583073000          # 2020-03-01 14:30 UTC, every entry's time
ENTER_ARROW = "\u25c4\u2500\u2518"


def make_fixture(root):
    """Two levels of directories, one long name that takes an alias, files
    of known sizes, and one time for all."""
    for d in ("ALPHA/INNER/DEEP", "ALPHA/OTHER", "BETA", "Long Directory"):
        os.makedirs(os.path.join(root, d))
    files = {"README.TXT": 120, "DATA.BIN": 4096, "NOTES": 0, "ALPHA/A1.DOC": 17, "BETA/B.TXT": 3}
    for name, size in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(b"x" * size)
    for path, dirs, names in os.walk(root, topdown=False):
        for name in names + dirs:
            os.utime(os.path.join(path, name), (STAMP, STAMP))
    os.utime(root, (STAMP, STAMP))


def capture(t):
    """The pane with its colours and every row's trailing blanks (their
    background is part of the screen)."""
    return t._tmux("capture-pane", "-p", "-e", "-N", "-t", "0").stdout


def settled(t, marker, timeout=10.0):
    """The screen once marker is on it and two captures in a row agree."""
    t.wait_for(marker, timeout)
    deadline = time.time() + timeout
    last = capture(t)
    while True:
        time.sleep(0.1)
        now = capture(t)
        if now == last:
            return now
        if time.time() > deadline:
            return now
        last = now


def compare(t, name, marker, failures):
    """Polls until the screen is the golden one, or reports the difference;
    with OSTREL_GOLDEN_UPDATE the golden file is written instead."""
    path = os.path.join(GOLDEN, name + ".txt")
    if UPDATE:
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(settled(t, marker))
        print("wrote " + path)
        return
    if not os.path.exists(path):
        failures.append("%s: no golden file %s (OSTREL_GOLDEN_UPDATE=1 writes it)" % (name, path))
        return
    with open(path, encoding="utf-8", newline="") as f:
        want = f.read()
    deadline = time.time() + 10
    while True:
        got = capture(t)
        if got == want:
            return
        if time.time() > deadline:
            diff = difflib.unified_diff(want.split("\n"), got.split("\n"), "golden/" + name, "screen", lineterm="")
            failures.append("%s: screen differs from the golden file:\n%s" % (name, "\n".join(
                repr(line) for line in diff)))
            return
        time.sleep(0.05)


# The terminal sizes compared, with the suffix of their files.
SIZES = ((80, 25, ""), (80, 24, "-80x24"), (80, 23, "-80x23"), (60, 12, "-60x12"))


def run_at(binary, env, root, width, height, suffix, failures):
    """The four screens of one run at one terminal size."""
    t = tmuxlib.Tmux("golden%s" % suffix, width, height)
    try:
        t.start(shlex.quote(binary), env=env, cwd=root)
        compare(t, "intro" + suffix, "Press %s to continue" % ENTER_ARROW, failures)
        t.keys("Enter")
        t.wait_gone("Press %s to continue" % ENTER_ARROW)
        compare(t, "directory" + suffix, "README", failures)
        t.keys("t")
        compare(t, "tree" + suffix, "<ROOT>", failures)
        t.keys("h")
        compare(t, "help" + suffix, "Press Esc to exit this help screen", failures)
        t.keys("Escape")
        t.wait_gone("=  H E L P  =")
        t.leave()
    except AssertionError as e:
        failures.append("%dx%d: %s" % (width, height, e))
    finally:
        t.stop()


def main():
    binary = tmuxlib.program_or_exit()
    os.makedirs(GOLDEN, exist_ok=True)
    root = tmuxlib.temp_dir("golden")
    make_fixture(root)
    failures = []
    env = {"OSTREL_DRIVES": "C=" + root, "TERM": "tmux-256color", "LC_ALL": "C.UTF-8", "TZ": "UTC"}
    try:
        for width, height, suffix in SIZES:
            run_at(binary, env, root, width, height, suffix, failures)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        for f in failures:
            print("FAIL: " + f)
        return 1
    print("golden screens: all %s" % ("written" if UPDATE else "equal"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
