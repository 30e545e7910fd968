# SPDX-License-Identifier: MIT
"""A private tmux server at exactly 80x25 for end-to-end runs of the real
binaries: start a command, send keys, read the screen (text or with colour
escapes), wait for a text with a timeout.  Never sleeps a fixed time to hope."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


class Tmux:
    def __init__(self, name, width=80, height=25):
        self.socket = "ostrel-%s-%d" % (name, os.getpid())
        self.width = width
        self.height = height
        self.started = False

    def _tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, check=check)

    def start(self, command, env=None, cwd=None):
        """Runs command (a shell text) in a new session; the pane stays open
        after the command ends so that its last screen can be read."""
        env_args = []
        for k, v in (env or {}).items():
            env_args += ["-e", "%s=%s" % (k, v)]
        shell = "cd %s && %s" % (shlex_quote(cwd), command) if cwd else command
        self._tmux("new-session", "-d", "-x", str(self.width), "-y", str(self.height),
                   *env_args, "sh", "-c", shell + "; echo __EXIT=$?; exec sleep 600")
        self._tmux("set-option", "-g", "remain-on-exit", "on", check=False)
        self.started = True

    def keys(self, *keys):
        """tmux key names (Down, Enter, Escape, M-a, ...) or literal text."""
        self._tmux("send-keys", "-t", "0", *keys)

    def literal(self, text):
        self._tmux("send-keys", "-t", "0", "-l", text)

    def screen(self, colours=False):
        args = ["capture-pane", "-p", "-t", "0"] + (["-e"] if colours else [])
        return self._tmux(*args).stdout

    def lines(self):
        return self.screen().split("\n")

    def wait_for(self, text, timeout=10.0, colours=False):
        """Polls until text is on the screen; returns the screen or fails."""
        deadline = time.time() + timeout
        while True:
            s = self.screen(colours)
            if text in s:
                return s
            if time.time() > deadline:
                raise AssertionError("timed out waiting for %r; screen:\n%s" % (text, s))
            time.sleep(0.05)

    def wait_until(self, test, what, timeout=10.0):
        """Polls until test(screen) holds (a screen drawn in several writes
        is only judged once it is whole); returns the screen or fails."""
        deadline = time.time() + timeout
        while True:
            s = self.screen()
            if test(s):
                return s
            if time.time() > deadline:
                raise AssertionError("timed out waiting for %s; screen:\n%s" % (what, s))
            time.sleep(0.05)

    def wait_gone(self, text, timeout=10.0):
        deadline = time.time() + timeout
        while True:
            s = self.screen()
            if text not in s:
                return s
            if time.time() > deadline:
                raise AssertionError("timed out waiting for %r to go; screen:\n%s" % (text, s))
            time.sleep(0.05)

    def exit_code(self, timeout=10.0):
        """The exit code of the command, once it has ended."""
        s = self.wait_for("__EXIT=", timeout)
        return int(s.split("__EXIT=")[1].split()[0])

    def leave(self):
        """Leaves the program as a user does (Esc, then O at the exit
        prompt) and fails unless it ends with exit code 0."""
        self.keys("Escape")
        self.wait_for("(C/O)?")
        self.keys("o")
        code = self.exit_code()
        if code != 0:
            raise AssertionError("the program ended with exit code %d" % code)

    def resize(self, width, height):
        self._tmux("resize-window", "-t", "0", "-x", str(width), "-y", str(height))

    def stop(self):
        if self.started:
            self._tmux("kill-server", check=False)
            self.started = False


def children(pid):
    """The pids of pid's child processes, over all its threads."""
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            found += [int(p) for p in f.read().split()]
    return found


def process_name(pid):
    """The command name of a process, or None when there is none."""
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def program_pid(tmux, name):
    """The pid of the program run in the pane (a child of the pane's sh)."""
    pane = int(tmux._tmux("display-message", "-p", "-t", "0", "#{pane_pid}").stdout.strip())
    deadline = time.time() + 10
    while time.time() < deadline:
        for child in children(pane):
            if process_name(child) == name:
                return child
        time.sleep(0.05)
    raise AssertionError("no %s under the pane" % name)


def with_stty(command, state):
    """A shell text running command between two `stty -a`, into
    state/before and state/after, with command's exit code."""
    return "stty -a > %s/before; %s; rc=$?; stty -a > %s/after; (exit $rc)" % (state, command, state)


def stty_changes(state):
    """The terminal settings that differ after the command of with_stty
    ("-echo" was there before and is gone, "+-echo" is new)."""
    with open(os.path.join(state, "before")) as f:
        before = f.read().split()
    with open(os.path.join(state, "after")) as f:
        after = f.read().split()
    return [x for x in before if x not in after] + ["+" + x for x in after if x not in before]


def shlex_quote(s):
    import shlex
    return shlex.quote(s)


def program_or_exit(name="ostrel"):
    """The program in the build directory argv[1] names, with tmux there to
    run it; else the script ends with exit code 1 and says why."""
    if len(sys.argv) < 2:
        print("usage: %s BUILD_DIR" % os.path.basename(sys.argv[0]))
        sys.exit(1)
    binary = os.path.join(os.path.abspath(sys.argv[1]), name)
    if not os.access(binary, os.X_OK):
        print("missing %s" % binary)
        sys.exit(1)
    need_tmux()
    return binary


def need_tmux():
    if shutil.which("tmux") is None:
        print("tmux is not installed", file=sys.stderr)
        sys.exit(1)


def temp_dir(tag):
    return tempfile.mkdtemp(prefix="ostrel-e2e-%s-" % tag)


def co_user_binary(build, tag):
    """A copy of the build's program that another user may run wherever
    the build directory lies: (its folder, for the caller to remove; the
    program's path)."""
    folder = temp_dir(tag)
    os.chmod(folder, 0o755)
    return folder, shutil.copy(os.path.join(build, "ostrel"), folder)


def finish(failures, passed="ok"):
    """Prints each failure, or the passed line, and ends the script with
    exit code 1 when anything failed."""
    for f in failures:
        print("FAIL: " + f)
    if failures:
        sys.exit(1)
    print(passed)


def row(t, n):
    """Row n (1-based) of the screen as text."""
    lines = t.lines()
    return lines[n - 1] if n - 1 < len(lines) else ""


def wait_row(t, n, pattern, timeout=10.0):
    """Polls until row n matches the regular expression."""
    deadline = time.time() + timeout
    while True:
        r = row(t, n)
        if re.search(pattern, r):
            return r
        if time.time() > deadline:
            raise AssertionError("row %d never matched %r; screen:\n%s" % (n, pattern, t.screen()))
        time.sleep(0.02)


def press(t, key):
    """Sends one key and waits until the screen (with colours) changes: the
    program drops keys typed while a command runs, so keys go one by one."""
    before = t.screen(colours=True)
    t.keys(key)
    deadline = time.time() + 10
    while t.screen(colours=True) == before:
        if time.time() > deadline:
            raise AssertionError("key %s changed nothing:\n%s" % (key, t.screen()))
        time.sleep(0.05)
