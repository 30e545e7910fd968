# SPDX-License-Identifier: MIT
"""The test file system slow_fuse (tests/support/slow_fuse.cpp) mounted for
an end-to-end run: its directory SLOW takes `sleep` seconds to list; the
run is skipped (exit 77) where no FUSE file system can be mounted."""
import os
import shutil
import subprocess
import sys
import time


def skip(why):
    print("skipped: " + why)
    sys.exit(77)


class SlowFuse:
    """slow_fuse on base/mnt<tag>, its log and its errors beside it;
    one_thread: every request served on one thread (--one-thread)."""

    def __init__(self, build, base, sleep, tag="", one_thread=False):
        program = os.path.join(build, "slow_fuse")
        if not os.path.exists(program):
            skip("slow_fuse was not built (libfuse3 not found)")
        if not os.path.exists("/dev/fuse") or shutil.which("fusermount3") is None:
            skip("no /dev/fuse or no fusermount3 here")
        self.mount = os.path.join(base, "mnt" + tag)
        self.log = os.path.join(base, "fuse%s.log" % tag)
        os.mkdir(self.mount)
        self.errors = open(os.path.join(base, "fuse%s.err" % tag), "w+")
        command = [program, self.mount, "--sleep", str(sleep), "--log", self.log]
        self.process = subprocess.Popen(command + (["--one-thread"] if one_thread else []),
                                        stdout=self.errors, stderr=self.errors)
        deadline = time.time() + 10
        while not os.path.ismount(self.mount):
            if self.process.poll() is not None or time.time() > deadline:
                self.errors.seek(0)
                why = self.errors.read().strip()
                self.close()
                skip("cannot mount a FUSE file system here: " + (why or "no mount after 10 s"))
            time.sleep(0.05)

    def listings_begun(self):
        """How many listings of SLOW the file system has begun."""
        if not os.path.exists(self.log):
            return 0
        with open(self.log) as f:
            return f.read().count("readdir /SLOW")

    def wait_for_listings(self, count, timeout=10):
        deadline = time.time() + timeout
        while self.listings_begun() < count:
            if time.time() > deadline:
                raise AssertionError("the file system never began listing SLOW")
            time.sleep(0.02)

    def close(self):
        """The mount goes, and with the file system every request still
        waiting on it."""
        subprocess.run(["fusermount3", "-u", "-z", self.mount], stderr=subprocess.DEVNULL)
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.errors.close()
