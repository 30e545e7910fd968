# SPDX-License-Identifier: MIT
"""End-to-end: the tree of a fixture drive is scanned (T), written to the
drive's tree log (W), and after a restart T shows it from the log: a
directory made on the disk after W is missing from that tree until S scans
again.  The drawn tree is compared line by line with the expected picture.
A log directory another user made first (open to all, holding a log of a
tree of theirs) is neither read by T nor written by W, which names it on
the error line.
Usage: test_tree_log.py BUILD_DIR"""
import os
import shutil
import subprocess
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


def start(build, root, tag, env=None):
    tmux = tmuxlib.Tmux(tag)
    tmux.start(os.path.join(build, "ostrel"), env=dict({"OSTREL_DRIVES": "C=" + root, "TZ": "UTC"}, **(env or {})),
               cwd=root)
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


def log_file_name(root):
    """The log's name in a log directory: the root's path with every byte
    but letters, digits, - and _ as %XX."""
    key = "".join(c if c.isascii() and (c.isalnum() or c in "-_") else "%%%02X" % ord(c)
                  for c in os.path.realpath(root))
    return key + ".{{TREE}}.LOG"


def as_other_user(script, *args):
    """Runs a shell script as uid and gid 65534; False when that cannot be."""
    command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", script, "sh", *args]
    try:
        return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False


def refused_log_dir(build, root):
    """OSTREL_TREELOG_DIR names a directory another user made first, open to
    everyone, with a log of a tree of theirs in it."""
    if os.geteuid() != 0:
        print("(not root: the log directory of another user is not tried)")
        return
    shared = tmuxlib.temp_dir("co")
    os.chmod(shared, 0o777)
    place = os.path.join(shared, "logs")
    forged = os.path.join(place, log_file_name(root))
    record = lambda level, name: bytes([level]) + name.encode().ljust(13, b"\0")
    with open(os.path.join(shared, "forged"), "wb") as out:
        out.write(b"{{log}}" + record(0, "<ROOT>") + record(1, "FORGED"))
    os.chmod(os.path.join(shared, "forged"), 0o644)
    tmux = None
    try:
        if not as_other_user('mkdir -m 0777 "$1" && cp "$2" "$3" && chmod 0666 "$3"', place,
                             os.path.join(shared, "forged"), forged):
            raise AssertionError("the other user could not make " + place)
        before = open(forged, "rb").read()
        tmux = start(build, root, "treelog3", {"OSTREL_TREELOG_DIR": place})
        tmux.keys("T")
        tmux.wait_for("to select directory")
        expect_tree(tmux, TREE_FROM_LOG, "tree with a refused log directory")
        tmux.keys("W")
        message = " ERR: Log dir %s: not owned by you / Press \u25c4\u2500\u2518" % place
        tmux.wait_for("not owned by you")
        last = tmux.lines()[24].rstrip()
        if len(message) <= 80 and last != message:
            raise AssertionError("error line %r, expected %r" % (last, message))
        if not (last.startswith(" ERR: Log dir ") and last.endswith(message[-32:]) and len(last) <= 80):
            raise AssertionError("error line %r" % last)
        tmux.keys("Enter")
        tmux.wait_for("to select directory")
        tmux.keys("R")  # nor is the other user's log read
        tmux.wait_for("not owned by you")
        if tmux.lines()[24].rstrip() != last:
            raise AssertionError("R: error line %r, expected %r" % (tmux.lines()[24].rstrip(), last))
        tmux.keys("Enter")
        tmux.wait_for("Press menu Letter to activate.")
        if "FORGED" in tmux.screen():
            raise AssertionError("R showed the other user's tree:\n" + tmux.screen())
        if sorted(os.listdir(place)) != [os.path.basename(forged)] or open(forged, "rb").read() != before:
            raise AssertionError("W wrote in the other user's directory: %r" % os.listdir(place))
        if os.path.exists(os.path.join(root, "{{tree}}.log")):
            raise AssertionError("W wrote the log in the drive's root instead")
        quit_program(tmux)
    finally:
        if tmux is not None:
            tmux.stop()
        shutil.rmtree(shared, ignore_errors=True)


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
        tmux.stop()
        tmux = None

        os.rmdir(os.path.join(root, "D"))
        os.remove(log)
        refused_log_dir(build, root)
    finally:
        if tmux is not None:
            tmux.stop()
        shutil.rmtree(root, ignore_errors=True)
    print("ok")



if __name__ == "__main__":
    main()
