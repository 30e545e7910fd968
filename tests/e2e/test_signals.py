# SPDX-License-Identifier: MIT
"""End-to-end: every signal that ends a process ends the real program
cleanly.  The program runs in a private tmux under a file size limit that
W's new file passes, so W stops at the critical error of a full disk while
its new file is on the disk; there each signal is sent in its own run:
the exit code must be 128 + the signal, `stty -a` the same as before the
program, and no new file may be left.  Where the file system allows, a new
file has no name until it is in place, so a second pass runs the program
with its test controls (ostrel_testbed) making named new files: there the
file must be on the disk at the signal and gone after it.  SIGXFSZ must not end it: the write
fails as on a full disk (its critical error), Abort ends W, no new file is
left and the program goes on.  `--tree` into a closed pipe ends as any writer
to a closed pipe does, with nothing on stderr.  Usage: test_signals.py
BUILD_DIR"""
import glob
import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

ENDING = ["SIGHUP", "SIGINT", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM", "SIGSTKFLT",
          "SIGXCPU", "SIGVTALRM", "SIGPROF", "SIGIO", "SIGPWR", "SIGSYS", "SIGTRAP", "SIGSEGV", "SIGRTMIN",
          "SIGRTMAX"]
FULL_DISK = "CRITICAL ERROR: Drive C : WRITE ERROR"
NAMED_PASS = ["SIGHUP", "SIGUSR1", "SIGPIPE", "SIGTERM", "SIGRTMIN", "SIGSEGV"]
DIRECTORIES = 1500     # a tree log of 21 KB, past the limit below in any shell's unit
LIMIT_BLOCKS = 8       # ulimit -f: 4 KB (dash) or 8 KB (bash)


def make_drive():
    drive = tmuxlib.temp_dir("signals")
    for i in range(DIRECTORIES):
        os.makedirs(os.path.join(drive, "d%02d" % (i // 50), "s%d" % i))
    return drive


def new_files(drive):
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(drive, "{{*.$$$")))


def start_at_full_disk(name, program, drive, state):
    """program (a shell text) under the file size limit, W stopped at its
    critical error; `stty -a` goes to state/before and, once it ends, to
    state/after."""
    t = tmuxlib.Tmux(name)
    try:
        limited = "(ulimit -c 0; ulimit -f %d; exec %s)" % (LIMIT_BLOCKS, program)
        t.start(tmuxlib.with_stty(limited, state), env={"OSTREL_DRIVES": "C=%s" % drive}, cwd=drive)
        t.wait_for("to continue")
        t.keys("Enter")
        t.wait_for("to select from list")
        t.keys("t")
        t.wait_for("<ROOT>")
        t.wait_for("Press menu Letter")
        t.keys("w")
        t.wait_for(FULL_DISK)
        return t
    except AssertionError:
        t.stop()
        raise


def check_signal(program, drive, state, name, expect, named=False):
    sig = getattr(signal, name)
    label = name + (" (named new files)" if named else "")
    t = start_at_full_disk("sig%d" % sig, program, drive, state)
    try:
        held = new_files(drive)
        expect(held or not named, "%s: no new file while W waits" % label)
        os.kill(tmuxlib.program_pid(t, os.path.basename(program.split()[0])), sig)
        code = t.exit_code()
        changes = tmuxlib.stty_changes(state)
        left = new_files(drive)
        print("%-10s exit %d, terminal changes %s, new files at the signal %s, left %s"
              % (name, code, changes or "none", held, left or "none"))
        expect(code == 128 + sig, "%s: exit code %d, wanted %d" % (label, code, 128 + sig))
        expect(not changes, "%s: the terminal was left changed: %s" % (label, " ".join(changes)))
        expect(not left, "%s: new files left: %s (held at the signal: %s)" % (label, left, held))
    finally:
        t.stop()
        for f in new_files(drive):
            os.unlink(os.path.join(drive, f))


def answer_abort(t):
    """Abort at each critical error (the write, then the flush as the file
    is closed: the same prompt again) until the menu is back."""
    for _ in range(3):
        t.keys("a")
        try:
            tmuxlib.wait_row(t, 25, "Press menu Letter", timeout=3)
            return
        except AssertionError:
            pass
    raise AssertionError("W never gave up after Abort:\n%s" % t.screen())


def check_file_size_limit(program, drive, state, expect):
    """SIGXFSZ: W fails as on a full disk, and the program goes on."""
    t = start_at_full_disk("xfsz", program, drive, state)
    try:
        answer_abort(t)
        left = new_files(drive)
        expect(not left, "SIGXFSZ: new files left after Abort: %s" % left)
        expect(not os.path.exists(os.path.join(drive, "{{tree}}.log")), "SIGXFSZ: a tree log was written")
        t.leave()
        changes = tmuxlib.stty_changes(state)
        expect(not changes, "SIGXFSZ: the terminal was left changed: %s" % " ".join(changes))
        print("SIGXFSZ    W failed as on a full disk, no new file left, the program went on")
    except AssertionError as e:
        expect(False, "SIGXFSZ: %s" % e)
    finally:
        t.stop()


def check_closed_pipe(build, drive, expect):
    """--tree into a pipe whose reader is gone ends as a writer would."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    run = subprocess.run([os.path.join(build, "ostrel"), "--tree", drive], stdout=write_end,
                         stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
    os.close(write_end)
    expect(run.returncode == -signal.SIGPIPE,
           "--tree into a closed pipe: ended with %d, wanted death by SIGPIPE" % run.returncode)
    expect(run.stderr == b"", "--tree into a closed pipe wrote to stderr: %r" % run.stderr[:200])


def main():
    build = os.path.dirname(tmuxlib.program_or_exit())
    drive = make_drive()
    state = tmuxlib.temp_dir("signals-stty")
    failures = []

    def expect(ok, what):
        if not ok:
            failures.append(what)

    program = tmuxlib.shlex_quote(os.path.join(build, "ostrel"))
    testbed = tmuxlib.shlex_quote(os.path.join(build, "ostrel_testbed")) + " --unnamed-new-files 0"
    try:
        check_file_size_limit(program, drive, state, expect)
        for name in ENDING:
            try:
                check_signal(program, drive, state, name, expect)
            except AssertionError as e:
                failures.append("%s: %s" % (name, e))
        print("named new files (ostrel_testbed):")
        for name in NAMED_PASS:
            try:
                check_signal(testbed, drive, state, name, expect, named=True)
            except AssertionError as e:
                failures.append("%s (named new files): %s" % (name, e))
        check_closed_pipe(build, drive, expect)
    finally:
        shutil.rmtree(drive, ignore_errors=True)
        shutil.rmtree(state, ignore_errors=True)
    tmuxlib.finish(failures)


if __name__ == "__main__":
    main()
