# SPDX-License-Identifier: MIT
"""End-to-end: SIGTERM and SIGHUP end the real program at once while a scan
waits on a directory read that does not return.  Drive D: is a FUSE file
system (slow_fuse --one-thread) that serves one request at a time and is
kept busy by another process's listing of SLOW: the scan's own reads wait
in the kernel, not yet taken up, where no signal handler of the waiting
thread can run.  On one thread and on eight, each signal must end the
program within LIMIT seconds (the time is printed; the aim is half a
second, the rest is slack for a loaded machine), with exit code 128 + the
signal and the terminal as it was.  Skipped (exit 77) where no FUSE file
system can be mounted.  Usage: test_signals_stuck_read.py BUILD_DIR"""
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuselib  # noqa: E402
import tmuxlib  # noqa: E402

LIMIT = 2.0   # seconds
SLEEP = 60    # seconds a listing of SLOW takes: far past every wait here


class WedgedFs(fuselib.SlowFuse):
    """slow_fuse on base/mnt, serving one request at a time; wedge() keeps
    it busy listing SLOW for another process."""

    def __init__(self, build, base):
        super().__init__(build, base, SLEEP, one_thread=True)
        self.blocker = None

    def wedge(self):
        self.blocker = subprocess.Popen(["ls", os.path.join(self.mount, "SLOW")], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.wait_for_listings(1)

    def close(self):
        super().close()
        if self.blocker is not None:
            self.blocker.kill()
            self.blocker.wait()


def waits_on_fuse(pid):
    """True when a thread of pid waits for an answer of a FUSE file system."""
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/wchan" % (pid, task)) as f:
                if f.read() == "request_wait_answer":
                    return True
        except OSError:
            pass
    return False


def wait_stuck(pid, timeout=10.0):
    deadline = time.time() + timeout
    while not waits_on_fuse(pid):
        if time.time() > deadline:
            raise AssertionError("the scan never waited on the file system")
        time.sleep(0.02)


def seconds_until_gone(pid, timeout):
    start = time.time()
    while os.path.exists("/proc/%d" % pid):
        if time.time() - start > timeout:
            return None
        time.sleep(0.005)
    return time.time() - start


def run(build, base, local, sig, threads, expect):
    what = "%s on %d thread%s" % (signal.Signals(sig).name, threads, "s" if threads > 1 else "")
    fs = WedgedFs(build, base)
    t = tmuxlib.Tmux("stuck-%d-%d" % (sig, threads))
    try:
        env = {"OSTREL_DRIVES": "C=%s;D=%s" % (local, fs.mount), "OSTREL_THREADS": str(threads)}
        program = tmuxlib.shlex_quote(os.path.join(build, "ostrel"))
        t.start(tmuxlib.with_stty(program, base), env=env, cwd=fs.mount)
        t.wait_for("to continue")
        t.keys("Enter")
        t.wait_for("to select from list")
        pid = tmuxlib.program_pid(t, "ostrel")
        fs.wedge()
        t.keys("s")
        wait_stuck(pid)
        os.kill(pid, sig)
        took = seconds_until_gone(pid, timeout=3 * LIMIT)
        if took is None:
            expect(False, "%s: the program still runs %.0f s after the signal" % (what, 3 * LIMIT))
            os.kill(pid, signal.SIGKILL)
            return
        print("%s: ended %.3f s after the signal" % (what, took))
        expect(took < LIMIT, "%s: the program ended only %.2f s after the signal" % (what, took))
        code = t.exit_code()
        expect(code == 128 + sig, "%s: exit code %d, wanted %d" % (what, code, 128 + sig))
        changes = tmuxlib.stty_changes(base)
        expect(not changes, "%s: the terminal was left changed: %s" % (what, " ".join(changes)))
    except AssertionError as e:
        expect(False, "%s: %s" % (what, e))
    finally:
        t.stop()
        fs.close()


def main():
    build = os.path.dirname(tmuxlib.program_or_exit())
    local = tmuxlib.temp_dir("stuck-c")
    failures = []

    def expect(ok, text):
        if not ok:
            failures.append(text)

    try:
        for threads in (1, 8):
            for sig in (signal.SIGTERM, signal.SIGHUP):
                base = tmuxlib.temp_dir("stuck")
                try:
                    run(build, base, local, sig, threads, expect)
                finally:
                    shutil.rmtree(base, ignore_errors=True)
    finally:
        shutil.rmtree(local, ignore_errors=True)
    tmuxlib.finish(failures)


if __name__ == "__main__":
    main()
