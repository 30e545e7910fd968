# SPDX-License-Identifier: MIT
"""End-to-end: no print command outlives the program, nor anything it
started.  The printer is a command that starts a helper in a session of
its own (setsid), never reads, and records both pids; while P waits for
it, the program is ended by SIGTERM (the job's keeper is told to end what
is below it) and, in a second run, by SIGKILL (the keeper learns it from
the parent-death signal).  In both runs the command and its helper must be
gone soon after.  Usage: test_print_signals.py BUILD_DIR"""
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


def wait_gone(pid, who, what, timeout=10.0):
    deadline = time.time() + timeout
    while os.path.exists("/proc/%d" % pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().split(") ")[1].startswith("Z"):
                    return  # ended, only not reaped yet by its new parent
        except OSError:
            return
        if time.time() > deadline:
            raise AssertionError("%s (%d) still runs after %s" % (who, pid, what))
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
            helper_file = os.path.join(spool, "helper-%d" % sig)
            helper = "setsid sh -c 'echo $$ > %s; exec sleep 1000' </dev/null >/dev/null 2>&1 &" % helper_file
            tmux = tmuxlib.Tmux("signals%d" % sig)
            try:
                env = {"OSTREL_DRIVES": "C=%s" % drive,
                       "OSTREL_PRINTER": "|%s echo $$ > %s; exec sleep 1000" % (helper, pid_file)}
                tmux.start(os.path.join(build, "ostrel"), env=env, cwd=drive)
                tmux.wait_for("to continue")
                tmux.keys("Enter")
                tmux.wait_for("to select from list")
                tmux.keys("p")
                tmux.wait_for("(Y/N)?")
                tmux.keys("n")
                tmux.wait_for("Printing . . .")
                command = wait_pid_file(pid_file)
                started = wait_pid_file(helper_file)
                os.kill(tmuxlib.program_pid(tmux, "ostrel"), sig)
                tmux.wait_for("__EXIT=")
                try:
                    wait_gone(command, "the command", signal.Signals(sig).name)
                    wait_gone(started, "the command's helper", signal.Signals(sig).name)
                except AssertionError:
                    for pid in (command, started):  # left running: the sleep of a failed run
                        if tmuxlib.process_name(pid) == "sleep":
                            os.kill(pid, signal.SIGKILL)
                    raise
            finally:
                tmux.stop()
    finally:
        shutil.rmtree(drive, ignore_errors=True)
        shutil.rmtree(spool, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
