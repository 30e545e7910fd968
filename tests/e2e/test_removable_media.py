# SPDX-License-Identifier: MIT
"""A removable medium taken out and put back while the program runs, in a
mount namespace of the test's own (a tmpfs over /mnt, a tmpfs medium at
/mnt/~stick): its letter in the drive view, its tree, DRIVE NOT READY with
Retry and Abort once it is out, and Retry reading it once it is back, as
it is now.  Skipped, saying why, where no private mount namespace can be
had (not root, or no CAP_SYS_ADMIN).  argv[1] is the build directory."""
import os
import re
import shutil
import subprocess
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import row, wait_row  # noqa: E402

INSIDE = "OSTREL_TEST_MOUNT_NAMESPACE"
STICK = "/mnt/~stick"


def into_namespace(script, build):
    """Runs this script again in a private mount namespace; its exit code."""
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("skipped: no private mount namespace here (unshare -m: %s)" % probe.stderr.strip())
        return 77
    env = dict(os.environ, **{INSIDE: "1"})
    return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, script, build],
                          env=env).returncode


def put_in(dirs):
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "stick", STICK], check=True)
    for d in dirs:
        os.mkdir(os.path.join(STICK, d))


def drives(binary, env):
    return subprocess.run([binary, "--drives"], env=env, capture_output=True, text=True, timeout=30).stdout


def last_drive_row(t):
    """The index (0 = A:) and letter of the drive view's last row."""
    t.wait_for("select drive")
    letters = [m.group(1) for m in (re.match(r"^ ([A-Z?]):  location: ", r) for r in t.lines()[2:24]) if m]
    return len(letters) - 1, letters[-1]


def session(binary, root, failures):
    env = {"HOME": root, "XDG_STATE_HOME": os.path.join(root, "state"), "PATH": os.environ.get("PATH", "")}
    t = tmuxlib.Tmux("removable")
    try:
        t.start(tmuxlib.shlex_quote(binary), env=env, cwd=root)
        t.wait_for("Press")
        t.keys("Enter")
        wait_row(t, 1, r"\S")
        t.keys("l")
        # the medium's letter is the last: removable media come last, by
        # mount point, and /mnt/~stick sorts after the others below /mnt
        index, letter = last_drive_row(t)
        critical = " CRITICAL ERROR: Drive %s : DRIVE NOT READY / R)etry A)bort" % letter
        for _ in range(index):
            tmuxlib.press(t, "Down")
        t.keys("Enter")                      # its tree: a scan of the medium
        wait_row(t, 2, r"^ %s:\\ *$" % letter)
        wait_row(t, 4, r"FIRST")

        subprocess.run(["umount", STICK], check=True)   # taken out
        t.keys("s")
        wait_row(t, 25, "^" + re.escape(critical) + " *$")
        t.keys("a")                          # Abort: the scan ends without it
        t.wait_gone("CRITICAL ERROR")
        t.keys("s")
        wait_row(t, 25, "^" + re.escape(critical) + " *$")
        put_in(["SECOND"])                   # put back, another medium
        t.keys("r")
        wait_row(t, 4, r"SECOND")
        s = t.screen()
        if "FIRST" in s or "CRITICAL" in s:
            failures.append("after Retry the tree is not the medium put back:\n" + s)
        t.leave()
    except AssertionError as e:
        failures.append("%s\nthe drive map now:\n%s" % (e, drives(binary, env)))
    finally:
        t.stop()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    binary = tmuxlib.program_or_exit()
    if os.environ.get(INSIDE) != "1":
        return into_namespace(os.path.abspath(__file__), build)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "places", "/mnt"], check=True)
    os.mkdir(STICK)
    put_in(["FIRST"])
    root = tmuxlib.temp_dir("removable")
    failures = []
    try:
        session(binary, root, failures)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    tmuxlib.finish(failures)
    return 0


if __name__ == "__main__":
    sys.exit(main())
