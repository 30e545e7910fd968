# SPDX-License-Identifier: MIT
"""The full screen on a floppy image in A: (made with mkfs.fat and mtools):
L shows A: and the phantom B: ('?'), N names the image, its file system and
label; D lists the disk's own names and label; T shows its tree; W asks
DISK IS WRITE PROTECTED with Retry (which asks again) and Abort (the write
fails quietly, the image as it was); P prints to a file printer on a host drive.
With OSTREL_TREELOG_DIR set, W puts the image drive's log there and T
reads it back.  argv[1] is the build directory."""
import hashlib
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from test_disk_image import tool  # noqa: E402
from tmuxlib import row, wait_row  # noqa: E402

PROTECTED = " CRITICAL ERROR: Drive A : DISK IS WRITE PROTECTED / R)etry A)bort"
TREE = [
    " <ROOT>",
    "  \u255f\u2500 DOCS",
    "  \u2559\u2500 UTILS",
    "     \u2559\u2500 OLD",
]


def make_image(root, env):
    image = os.path.join(root, "dos.img")
    tool(env, "mkfs.fat", "-C", "-n", "TOOLDISK", image, "1440")
    src = os.path.join(root, "src.txt")
    with open(src, "w") as f:
        f.write("hello")
    tool(env, "mmd", "-i", image, "::UTILS", "::UTILS/OLD", "::DOCS")
    tool(env, "mcopy", "-i", image, src, "::A long file name.txt")
    tool(env, "mcopy", "-i", image, src, "::CONFIG.SYS")
    tool(env, "mattrib", "-i", image, "+h", "+r", "::CONFIG.SYS")
    return image


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def start(build, root, image, env, tag):
    t = tmuxlib.Tmux("floppy-" + tag)
    t.start(os.path.join(build, "ostrel") + " " + tmuxlib.shlex_quote(image), env=env, cwd=root)
    t.wait_for("to continue")
    t.keys("Enter")
    t.wait_for("to select from list")
    return t


def check_drives(t, image, failures):
    t.keys("l")
    t.wait_for("to select drive")
    rows = [row(t, n).rstrip() for n in (3, 4, 5)]
    want = [" A:  location: Local", " ?:  location: Local", " C:  location: Local"]
    if rows != want:
        failures.append("drive view %r, expected %r" % (rows, want))
    t.keys("n")  # the highlighted A:
    host = wait_row(t, 25, r"^ HOST: ")
    if "HOST: FAT12, label TOOLDISK: " + os.path.realpath(image) not in host:
        failures.append("N on A: shows %r" % host)
    t.keys("Down")  # any key puts the message line back


def check_list(t, failures):
    t.keys("d")
    t.wait_for("TOOLDISK")
    screen = t.screen()
    for want in [r" UTILS +dir ", r" ALONGF~1 +\.TXT .* 5 +_____A", r" CONFIG +\.SYS .* 5 +RH___A",
                 r" TOOLDISK .* ___L__"]:
        if not re.search(want, screen):
            failures.append("directory list lacks %r:\n%s" % (want, screen))


def check_tree(t, failures):
    t.keys("t")
    t.wait_for(TREE[-1])
    rows = [row(t, 3 + i).rstrip() for i in range(len(TREE) + 1)]
    if rows != TREE + [""]:
        failures.append("tree %r, expected %r" % (rows, TREE))


def write_protected(t, image, before, failures):
    """W in the tree view: the prompt, Retry asks again, Abort fails the
    write; the image is unchanged."""
    t.keys("w")
    wait_row(t, 25, "^" + re.escape(PROTECTED) + " *$")
    t.keys("r")
    time.sleep(0.3)
    wait_row(t, 25, "^" + re.escape(PROTECTED) + " *$")
    deadline = time.time() + 10
    while time.time() < deadline and row(t, 25).startswith(" CRITICAL ERROR"):
        t.keys("a")
        time.sleep(0.2)
    # An aborted write ends quietly: the message line as it was.
    wait_row(t, 25, r"to select directory")
    if digest(image) != before:
        failures.append("the image changed after W")


def print_list(t, printout, failures):
    t.keys("d")
    t.wait_for("to select from list")
    t.keys("p")
    t.wait_for("(Y/N)?")
    t.keys("n")
    deadline = time.time() + 10
    text = ""
    while time.time() < deadline:
        text = open(printout, encoding="utf-8", errors="replace").read() if os.path.exists(printout) else ""
        if "\f" in text:
            break
        time.sleep(0.1)
    for want in ["A:\\", "UTILS", "CONFIG", "TOOLDISK"]:
        if want not in text:
            failures.append("printout lacks %r: %r" % (want, text[:300]))


def session(build, root, image, failures):
    env = {"OSTREL_DRIVES": "C=" + root, "TZ": "UTC", "OSTREL_PRINTER": os.path.join(root, "printout.txt")}
    before = digest(image)
    t = start(build, root, image, env, "screens")
    try:
        check_drives(t, image, failures)
        check_list(t, failures)
        check_tree(t, failures)
        write_protected(t, image, before, failures)
        print_list(t, env["OSTREL_PRINTER"], failures)
        t.leave()
    finally:
        t.stop()


def log_dir_session(build, root, image, failures):
    """OSTREL_TREELOG_DIR: W writes the image drive's log there; a new run's
    T reads it (the tree from the log, not a scan of the image)."""
    logs = os.path.join(root, "logs")
    env = {"OSTREL_DRIVES": "C=" + root, "TZ": "UTC", "OSTREL_TREELOG_DIR": logs}
    before = digest(image)
    t = start(build, root, image, env, "write")
    try:
        check_tree(t, failures)
        t.keys("w")
        deadline = time.time() + 10
        while time.time() < deadline and not (os.path.isdir(logs) and os.listdir(logs)):
            time.sleep(0.05)
        if row(t, 25).startswith(" CRITICAL ERROR"):
            failures.append("W with OSTREL_TREELOG_DIR asked %r" % row(t, 25))
        names = os.listdir(logs) if os.path.isdir(logs) else []
        if len(names) != 1 or not names[0].endswith(".{{TREE}}.LOG"):
            failures.append("log directory holds %r" % names)
        t.leave()
    finally:
        t.stop()
    if digest(image) != before:
        failures.append("the image changed after W to the log directory")
    if failures:
        return
    log = os.path.join(logs, os.listdir(logs)[0])
    with open(log, "rb") as f:
        body = f.read()
    if not body.startswith(b"{{log}}") or len(body) != 7 + 14 * len(TREE):
        failures.append("log %r: %d bytes" % (log, len(body)))
    # The tree read back from the log: a directory made on the image since
    # is not in it until S scans again.
    tool(dict(os.environ, MTOOLS_SKIP_CHECK="1"), "mmd", "-i", image, "::ZNEW")
    t = start(build, root, image, env, "read")
    try:
        check_tree(t, failures)
        t.keys("s")
        t.wait_for("ZNEW")
        t.leave()
    finally:
        t.stop()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    tmuxlib.need_tmux()
    if not shutil.which("mkfs.fat") or not shutil.which("mcopy"):
        print("mkfs.fat or mtools missing: skipped")
        return 77
    root = tmuxlib.temp_dir("floppy")
    failures = []
    try:
        image = make_image(root, dict(os.environ, MTOOLS_SKIP_CHECK="1", TZ="UTC"))
        session(build, root, image, failures)
        log_dir_session(build, root, image, failures)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    tmuxlib.finish(failures)
    return 0


if __name__ == "__main__":
    sys.exit(main())
