# SPDX-License-Identifier: MIT
"""End-to-end: a printer file on a full file system.  The test runs in a
mount namespace of its own (so nothing it mounts outlives it) with a 16 KiB
tmpfs holding the printer file and a filler that leaves less room than the
printout needs.  A printer file takes the printout one group (the heading,
a line, the form feed) at a time, so P meets the full disk in the middle
of a line ("PROBLEM WITH PRINTER").  While the prompt waits the filler is
removed.  Answered Abort, the half line stays and printing goes on with
the next line; answered Retry (on a fresh file), the half line is cut off
and written again whole: the file then holds the printout exactly once.
Neither asks a second time.  Where the machine allows no mount (not root,
no unshare), the test is skipped with the reason; the printer tests cover
the same faults with a file size limit.  Usage: test_print_full_disk.py
BUILD_DIR"""
import calendar
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

SKIP = 77
FILE_COUNT = 90
INSIDE = "--in-private-mounts"


def skip(why):
    print("SKIPPED: no private tmpfs here: %s" % why, file=sys.stderr)
    sys.exit(SKIP)


def enter_private_mounts():
    if os.geteuid() != 0:
        skip("mounting needs root")
    unshare = shutil.which("unshare")
    if unshare is None:
        skip("unshare is not installed")
    probe = subprocess.run([unshare, "-m", "--propagation", "private", "true"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if probe.returncode != 0:
        skip("unshare -m: %s" % probe.stdout.strip())
    os.execv(unshare, [unshare, "-m", "--propagation", "private", sys.executable,
                       os.path.abspath(__file__), *sys.argv[1:], INSIDE])


def line_of(i):
    return " F%02d       .TXT    01:07 pm    03-05-24   %9d    _____A\n" % (i, i)


def printout_groups():
    return ["Directory of C:\\:\n\n"] + [line_of(i) for i in range(1, FILE_COUNT + 1)] + ["\f"]


def expected_printout():
    return "".join(printout_groups()).encode()


def end_of_group_at(offset):
    """Where the group that holds byte `offset` of the printout ends."""
    end = 0
    for group in printout_groups():
        end += len(group)
        if end > offset:
            return end
    raise AssertionError("offset %d is past the printout" % offset)


def make_drive_c():
    root = tmuxlib.temp_dir("full-c")
    t = calendar.timegm((2024, 3, 5, 13, 7, 0))
    for i in range(1, FILE_COUNT + 1):
        path = os.path.join(root, "f%02d.txt" % i)
        with open(path, "wb") as out:
            out.write(b"x" * i)
        os.utime(path, (t, t))
    return root


def fill(path, mount, leave):
    """A filler file that leaves about `leave` bytes free on the mount."""
    with open(path, "wb") as f:
        while True:
            st = os.statvfs(mount)
            free = st.f_bavail * st.f_frsize
            if free <= leave:
                break
            try:
                f.write(b"\0" * min(4096, free - leave))
                f.flush()
            except OSError:
                break


def read(path):
    with open(path, "rb") as f:
        return f.read()


def print_into_full_disk(tmux, printer, filler, disk, want):
    """P into a fresh printer file ("old|") on the full disk, up to the
    prompt; then the filler goes.  The bytes of the printout that got out."""
    with open(printer, "wb") as f:
        f.write(b"old|")
    fill(filler, disk, 0)  # room only in the printer file's own last page
    tmux.keys("p")
    tmux.wait_for("(Y/N)?")
    tmux.keys("n")
    tmux.wait_for("PROBLEM WITH PRINTER")
    got = read(printer)
    partial = len(got) - 4
    if not (0 < partial < len(want)) or got != b"old|" + want[:partial]:
        raise AssertionError("at the prompt the file holds %d bytes: %r" % (len(got), got[:80]))
    if partial == end_of_group_at(partial - 1):
        raise AssertionError("the disk filled up at the end of a line (%d bytes), not in one" % partial)
    os.remove(filler)
    return partial


def main():
    if INSIDE not in sys.argv:
        enter_private_mounts()
    sys.argv.remove(INSIDE)
    tmuxlib.need_tmux()
    build = os.path.abspath(sys.argv[1])
    disk = tmuxlib.temp_dir("full-disk")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", disk],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if mounted.returncode != 0:
        os.rmdir(disk)
        skip("mount -t tmpfs: %s" % mounted.stdout.strip())
    drive_c = make_drive_c()
    printer = os.path.join(disk, "printer.out")
    filler = os.path.join(disk, "filler")
    want = expected_printout()
    tmux = tmuxlib.Tmux("fulldisk")
    try:
        if len(want) <= 4096:
            raise AssertionError("the printout must not fit into the room left")
        env = {"OSTREL_DRIVES": "C=%s" % drive_c, "OSTREL_PRINTER": printer, "TZ": "UTC"}
        tmux.start(os.path.join(build, "ostrel"), env=env, cwd=drive_c)
        tmux.wait_for("to continue")
        tmux.keys("Enter")
        tmux.wait_for("to select from list")

        # Abort: the half line stays, the line after it prints, nothing more asks.
        partial = print_into_full_disk(tmux, printer, filler, disk, want)
        tmux.keys("a")
        tmux.wait_for("to select from list")
        if "PROBLEM WITH PRINTER" in tmux.screen():
            raise AssertionError("a second prompt after Abort:\n" + tmux.screen())
        got = read(printer)
        expected = b"old|" + want[:partial] + want[end_of_group_at(partial):]
        if got != expected:
            raise AssertionError("after Abort the file holds %d bytes, expected %d:\n%r"
                                 % (len(got), len(expected), got[4 + partial - 80:][:200]))

        # Retry: the half line is cut off and written again whole.
        print_into_full_disk(tmux, printer, filler, disk, want)
        tmux.keys("r")
        tmux.wait_for("to select from list")
        if "PROBLEM WITH PRINTER" in tmux.screen():
            raise AssertionError("a second prompt after Retry:\n" + tmux.screen())
        got = read(printer)
        if got != b"old|" + want:
            raise AssertionError("after Retry the file holds %d bytes, expected %d:\n%r"
                                 % (len(got), 4 + len(want), got[-200:]))

        tmux.leave()
    finally:
        tmux.stop()
        subprocess.run(["umount", disk], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(drive_c, ignore_errors=True)
        shutil.rmtree(disk, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
