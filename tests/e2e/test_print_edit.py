# SPDX-License-Identifier: MIT
"""End-to-end: Ins and Del of a file entry in the directory view and of a
directory node in the tree view (in memory only: the disk keeps its
entries), then P of the directory (no CR) and of the tree (with CR) into a
printer file in the machine's own bytes (cp437), compared byte for byte
with the listing expected of the fixture.  Usage: test_print_edit.py BUILD_DIR"""
import calendar
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import press  # noqa: E402

# Drive C: files only, so that every printed field is known in advance.
FILES = [  # name, size, UTC time stamp
    ("ALPHA.TXT", 1234, (2024, 3, 5, 13, 7)),
    ("BETA", 0, (1999, 12, 31, 0, 15)),
    ("GAMMA.LOG", 5000, (2000, 1, 5, 12, 30)),
]
# Drive D: the tree that is printed.
TREE_DIRS = ["X", "X/Y", "Z"]

DIR_PRINTOUT = (
    b"Directory of C:\\:\n\n"
    b" ALPHA     .TXT    01:07 pm    03-05-24        1234    _____A\n"
    b" BETA              12:15 am    12-31-99           0    _____A\n"
    b" GAMMA     .LOG    12:30 pm    01-05-00        5000    _____A\n"
    b"\f"
)
TREE_PRINTOUT = (
    b"Directory Tree of Drive D:\n\n\r"
    b" <ROOT>\n\r"
    b"  \xc7\xc4 X\n\r"
    b"  \xba  \xd3\xc4 Y\n\r"
    b"  \xd3\xc4 Z\n\r"
    b"\f"
)
NEW_LINE = " NEW       TXT     00:00 am    00-00-00        1000    ______"



def row(tmux, n):
    """Row n (1-based) without its trailing blanks."""
    return tmux.lines()[n - 1].rstrip()

def make_drive_c():
    root = tmuxlib.temp_dir("print-c")
    for name, size, stamp in FILES:
        path = os.path.join(root, name.lower())
        with open(path, "wb") as out:
            out.write(b"x" * size)
        t = calendar.timegm(stamp + (0,))
        os.utime(path, (t, t))
    return root


def make_drive_d():
    root = tmuxlib.temp_dir("print-d")
    for d in TREE_DIRS:
        os.makedirs(os.path.join(root, d))
    return root


def expect_row(tmux, n, text, what):
    got = row(tmux, n)
    if got != text:
        raise AssertionError("%s: row %d is %r, expected %r\n%s" % (what, n, got, text, tmux.screen()))


def wait_printout(path, size, timeout=10.0):
    deadline = time.time() + timeout
    while not (os.path.exists(path) and os.path.getsize(path) >= size):
        if time.time() > deadline:
            raise AssertionError("printer file holds %r" % (open(path, "rb").read() if os.path.exists(path) else None))
        time.sleep(0.05)


def type_name(tmux, prompt, text):
    tmux.keys("IC")  # Ins
    tmux.wait_for(prompt)
    tmux.literal(text)
    tmux.keys("Enter")


def main():
    tmuxlib.need_tmux()
    build = os.path.abspath(sys.argv[1])
    drive_c, drive_d = make_drive_c(), make_drive_d()
    spool = os.path.join(tmuxlib.temp_dir("print-out"), "printer.out")
    tmux = tmuxlib.Tmux("printedit")
    try:
        env = {"OSTREL_DRIVES": "C=%s;D=%s" % (drive_c, drive_d), "OSTREL_PRINTER": spool,
               "OSTREL_PRINTER_CHARSET": "cp437", "TZ": "UTC"}
        tmux.start(os.path.join(build, "ostrel"), env=env, cwd=drive_c)
        tmux.wait_for("to continue")
        tmux.keys("Enter")
        tmux.wait_for("to select from list")

        # A file entry: sorted in after GAMMA.LOG, then deleted again.
        type_name(tmux, "Enter filename as", "new txt")
        tmux.wait_for(NEW_LINE)
        expect_row(tmux, 2, " C:\\", "path line after Ins")
        expect_row(tmux, 6, NEW_LINE, "new entry")
        for _ in range(3):
            press(tmux, "Down")
        press(tmux, "DC")  # Del
        expect_row(tmux, 6, "", "row of the deleted entry")
        if sorted(os.listdir(drive_c)) != sorted(n.lower() for n, _, _ in FILES):
            raise AssertionError("Ins/Del touched the disk: %r" % os.listdir(drive_c))

        tmux.keys("p")
        tmux.wait_for("(Y/N)?")
        tmux.keys("n")
        wait_printout(spool, len(DIR_PRINTOUT))
        tmux.wait_for("to select from list")

        # The tree of D: through the drive view (A:, B:, C:, D:).
        tmux.keys("l")
        tmux.wait_for("to select drive")
        for _ in range(3):
            press(tmux, "Down")
        tmux.keys("Enter")
        tmux.wait_for("to select directory")
        expect_row(tmux, 2, " D:\\", "path line of the tree")

        type_name(tmux, "Enter directory name as", "newdir")
        tmux.wait_for("NEWDIR")
        expect_row(tmux, 2, " D:\\NEWDIR\\", "path line after Ins")
        expect_row(tmux, 3, "  \u255f\u2500 NEWDIR", "new node on row 3")
        press(tmux, "DC")
        tmux.wait_gone("NEWDIR")
        press(tmux, "Home")
        expect_row(tmux, 3, " <ROOT>", "tree after Del")
        if sorted(os.listdir(drive_d)) != ["X", "Z"]:
            raise AssertionError("Ins/Del touched the disk: %r" % os.listdir(drive_d))

        tmux.keys("p")
        tmux.wait_for("(Y/N)?")
        tmux.keys("y")
        wait_printout(spool, len(DIR_PRINTOUT) + len(TREE_PRINTOUT))
        tmux.wait_for("to select directory")

        with open(spool, "rb") as f:
            printed = f.read()
        expected = DIR_PRINTOUT + TREE_PRINTOUT
        if printed != expected:
            raise AssertionError("printout:\nexpected %r\ngot      %r" % (expected, printed))

        tmux.leave()
    finally:
        tmux.stop()
        for d in (drive_c, drive_d, os.path.dirname(spool)):
            shutil.rmtree(d, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
