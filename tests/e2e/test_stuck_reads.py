# SPDX-License-Identifier: MIT
"""End-to-end runs of a scan that meets a directory read that does not
return: the real program in a private tmux at 80x25, its drive D: mapped
onto a file system (slow_fuse) whose directory SLOW takes 60 s to list.
On one thread and on sixteen, Ctrl+C stops the scan while that read is
still under way (the time is printed, generously bounded), the screen is
the one of any stopped scan, the program goes on answering keys, a second
scan that meets the same directory (whose first read is still stuck) is
stopped the same way, and the program exits at once with exit code 0.
Skipped (exit 77) where no FUSE file system can be mounted.  argv[1] is the
build directory."""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuselib  # noqa: E402
import tmuxlib  # noqa: E402
from tmuxlib import row, wait_row  # noqa: E402

STOPPED = " ERR: Error building directory tree : Invalid function number"
READING_SLOW = r"^ MSG: Building directory tree \. \. \. \d+ director(y|ies)  D:\\SLOW\\"
LIMIT = 2.0  # seconds; the aim is half a second, the slack is for a loaded machine
SLEEP = 60   # seconds the listing of SLOW takes: far longer than any round here


def seconds_until_stopped(t, timeout=SLEEP / 2):
    start = time.time()
    while True:
        if row(t, 25).startswith(STOPPED):
            return time.time() - start
        if time.time() - start > timeout:
            raise AssertionError("the scan did not stop; screen:\n%s" % t.screen())
        time.sleep(0.01)


def stop_and_check(t, what, threads):
    t.keys("C-c")
    took = seconds_until_stopped(t)
    print("threads %d, %s: stopped %.3f s after Ctrl+C" % (threads, what, took))
    if took > LIMIT:
        raise AssertionError("%s: the scan stopped only %.2f s after Ctrl+C" % (what, took))
    wait_row(t, 2, r"^ \*NO FILES\* *$")
    t.keys("Enter")
    wait_row(t, 25, r"^ MSG: Press menu Letter to activate\. *$")


def scan_with_stuck_read(build, fs, local, threads):
    t = tmuxlib.Tmux("stuck%d" % threads)
    try:
        env = {"OSTREL_DRIVES": "C=%s;D=%s" % (local, fs.mount), "OSTREL_THREADS": str(threads), "TZ": "UTC"}
        t.start(tmuxlib.shlex_quote(os.path.join(build, "ostrel")), env=env, cwd=fs.mount)
        t.wait_for("to continue")
        t.keys("Enter")
        t.wait_for("to select from list")
        begun = fs.listings_begun()
        t.keys("s")
        fs.wait_for_listings(begun + 1)
        stop_and_check(t, "first scan", threads)
        # T scans again (the drive has no tree): it meets SLOW while the
        # first read of it is still stuck, and stops the same way.
        t.keys("t")
        wait_row(t, 25, READING_SLOW, timeout=10)
        stop_and_check(t, "second scan", threads)
        # The directory list still comes: the program answers as ever.
        t.keys("d")
        wait_row(t, 25, r"^ MSG: Press menu Letter to activate, or use .* to select from list")
        t.wait_for("README    .TXT")
        start = time.time()
        t.leave()
        took = time.time() - start
        print("threads %d: exited with code 0, %.3f s after Esc" % (threads, took))
        if took > LIMIT + 1:
            raise AssertionError("the exit took %.2f s" % took)
        if fs.process.poll() is not None:
            raise AssertionError("the file system ended during the run")
    finally:
        t.stop()


def main():
    tmuxlib.need_tmux()
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    base = tmuxlib.temp_dir("stuck")
    local = os.path.join(base, "local")
    os.mkdir(local)
    mounted = []
    try:
        # A file system each: a read of SLOW stuck in one keeps every other
        # read of SLOW there from even reaching the file system.
        for threads in (1, 16):
            mounted.append(fuselib.SlowFuse(build, base, SLEEP, tag="-%d" % threads))
            scan_with_stuck_read(build, mounted[-1], local, threads)
    finally:
        for fs in mounted:
            fs.close()
        shutil.rmtree(base, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
