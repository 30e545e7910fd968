"""End-to-end: the tree of a fixture drive is scanned (T), written to the
drive's tree log (W), and after a restart T shows it from the log: a
directory made on the disk after W is missing from that tree until S scans
again.  The drawn tree is compared line by line with the expected picture.
Usage: test_tree_log.py BUILD_DIR"""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

# The fixture: directories only matter to the tree; files must not show.
DIRS = ["A", "A/B", "A/B/DEEP", "A/SUB.X", "C"]
FILES = ["A/F1.TXT", "ROOT.TXT"]

TREE_FROM_LOG = [
    " <ROOT>",
    "  \u255f\u2500 A",
    "  \u2551  \u255f\u2500 B",
    "  \u2551  \u2551  \u2559\u2500 DEEP",
    "  \u2551  \u2559\u2500 SUB.X",
    "  \u2559\u2500 C",
]
# After S: the directory made after W, in its sorted place.
TREE_RESCANNED = TREE_FROM_LOG[:-1] + [
    "  \u255f\u2500 C",
    "  \u2559\u2500 D",
]
LOG_BYTES = 7 + 14 * len(TREE_FROM_LOG)


def make_fixture():
    root = tmuxlib.temp_dir("treelog")
    for d in DIRS:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for f in FILES:
        with open(os.path.join(root, f), "w") as out:
            out.write("x")
    return root


def list_rows(tmux, count):
    """Rows 3 .. 3 + count - 1 of the screen, right blanks dropped."""
    return [line.rstrip() for line in tmux.lines()[2:2 + count]]


def start(build, root, tag):
    tmux = tmuxlib.Tmux(tag)
    tmux.start(os.path.join(build, "ostrel"), env={"OSTREL_DRIVES": "C=" + root, "TZ": "UTC"}, cwd=root)
    tmux.wait_for("to continue")
    tmux.keys("Enter")
    tmux.wait_for("to select from list")
    return tmux


def expect_tree(tmux, picture, what):
    tmux.wait_for(picture[-1])
    rows = list_rows(tmux, len(picture) + 1)
    if rows[:len(picture)] != picture or rows[len(picture)] != "":
        raise AssertionError("%s:\nexpected %r\ngot      %r" % (what, picture, rows))
    path_line = tmux.lines()[1].strip()
    if path_line != "C:\\":
        raise AssertionError("%s: path line %r, expected C:\\" % (what, path_line))


def quit_program(tmux):
    tmux.leave()


def wait_file(path, size, timeout=10.0):
    """Polls until the file exists with the given size."""
    deadline = time.time() + timeout
    while not (os.path.exists(path) and os.path.getsize(path) == size):
        if time.time() > deadline:
            got = os.path.getsize(path) if os.path.exists(path) else None
            raise AssertionError("log %s: size %r, expected %d" % (path, got, size))
        time.sleep(0.05)


def main():
    tmuxlib.need_tmux()
    build = os.path.abspath(sys.argv[1])
    root = make_fixture()
    log = os.path.join(root, "{{tree}}.log")
    tmux = None
    try:
        tmux = start(build, root, "treelog1")
        tmux.keys("T")
        tmux.wait_for("to select directory")
        expect_tree(tmux, TREE_FROM_LOG, "scanned tree")
        if os.path.exists(log):
            raise AssertionError("T wrote a log")
        tmux.keys("W")
        wait_file(log, LOG_BYTES)
        screen = tmux.screen()
        if "ERR:" in screen:
            raise AssertionError("W reported an error:\n" + screen)
        quit_program(tmux)
        tmux.stop()

        os.makedirs(os.path.join(root, "D"))
        tmux = start(build, root, "treelog2")
        tmux.keys("T")
        tmux.wait_for("to select directory")
        expect_tree(tmux, TREE_FROM_LOG, "tree read from the log")
        tmux.keys("S")
        tmux.wait_for("\u2559\u2500 D")
        expect_tree(tmux, TREE_RESCANNED, "tree after S")
        if os.path.getsize(log) != LOG_BYTES:
            raise AssertionError("S changed the log")
        quit_program(tmux)
    finally:
        if tmux is not None:
            tmux.stop()
        shutil.rmtree(root, ignore_errors=True)
    print("ok")



if __name__ == "__main__":
    main()
