# SPDX-License-Identifier: MIT
"""End-to-end: no print command outlives the program.  The printer is a
command that never reads and records its pid; while P waits for it, the
program is ended by SIGTERM (its handler ends the command's process group)
and, in a second run, by SIGKILL (the command ends with its parent).  In
both runs the command must be gone soon after.  Usage:
test_print_signals.py BUILD_DIR"""
import os
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402


def wait_pid_file(path, timeout=10.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(path):
            text = open(path).read().strip()
            if text:
                return int(text)
        time.sleep(0.05)
    raise AssertionError("the print command never started")


def wait_gone(pid, what, timeout=10.0):
    deadline = time.time() + timeout
    while os.path.exists("/proc/%d" % pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().split(") ")[1].startswith("Z"):
                    return  # ended, only not reaped yet by its new parent
        except OSError:
            return
        if time.time() > deadline:
            raise AssertionError("the print command %d still runs after %s" % (pid, what))
        time.sleep(0.05)


def main():
    tmuxlib.need_tmux()
    build = os.path.abspath(sys.argv[1])
    drive = tmuxlib.temp_dir("signals-c")
    with open(os.path.join(drive, "a.txt"), "wb") as f:
        f.write(b"a")
    spool = tmuxlib.temp_dir("signals-out")
    try:
        for sig in (signal.SIGTERM, signal.SIGKILL):
            pid_file = os.path.join(spool, "pid-%d" % sig)
            tmux = tmuxlib.Tmux("signals%d" % sig)
            try:
                env = {"OSTREL_DRIVES": "C=%s" % drive,
                       "OSTREL_PRINTER": "|echo $$ > %s; exec sleep 1000" % pid_file}
                tmux.start(os.path.join(build, "ostrel"), env=env, cwd=drive)
                tmux.wait_for("to continue")
                tmux.keys("Enter")
                tmux.wait_for("to select from list")
                tmux.keys("p")
                tmux.wait_for("(Y/N)?")
                tmux.keys("n")
                tmux.wait_for("Printing . . .")
                command = wait_pid_file(pid_file)
                os.kill(tmuxlib.program_pid(tmux, "ostrel"), sig)
                tmux.wait_for("__EXIT=")
                wait_gone(command, signal.Signals(sig).name)
            finally:
                tmux.stop()
    finally:
        shutil.rmtree(drive, ignore_errors=True)
        shutil.rmtree(spool, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
