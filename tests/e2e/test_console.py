# SPDX-License-Identifier: MIT
"""End-to-end check of the terminal console: build/console_check in a
private tmux at 80x25.  Box-drawing bytes must arrive as their Unicode
characters, colours must reach the pane, Alt, arrow and keypad keys must
decode to PC codes, a too-small terminal must show its notice and recover,
a larger one must show the screen at its top left,
and after Esc the farewell line must stay and the terminal modes be back.
Usage: test_console.py BUILD_DIR; exit 0 on success, 1 with the reasons."""
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

BOX_CHARS = "╔═╗║╚╝┌─┐│└┘◄"


def child_of(pid):
    """The first child process of pid (the program the pane's shell runs)."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            kids = f.read().split()
        return int(kids[0]) if kids else None
    except OSError:
        return None


def check_signal(tool, sig, want_code, expect):
    """A signal while the full screen is up: the terminal must be put back."""
    t = tmuxlib.Tmux("console-sig%d" % sig)
    try:
        modes_cmd = "stty -a | tr ' ;' '\\n\\n' | grep -E '^-?(icanon|echo|isig|ixon)$' | tr '\\n' ' '"
        t.start("%s; rc=$?; echo MODES: $(%s); echo STTY_END; (exit $rc)" % (tmuxlib.shlex_quote(tool), modes_cmd),
                env={"TERM": "tmux-256color", "LC_ALL": "C.UTF-8"})
        t.wait_for("Press keys; Esc quits")
        shell = int(t._tmux("display-message", "-p", "-t", "0", "#{pane_pid}").stdout.strip())
        prog = None
        deadline = time.time() + 5
        while prog is None and time.time() < deadline:
            prog = child_of(shell)
            time.sleep(0.02)
        expect(prog is not None, "signal %d: program process not found" % sig)
        if prog is None:
            return
        os.kill(prog, sig)
        t.wait_for("STTY_END", timeout=5)
        code = t.exit_code()
        expect(code == want_code, "signal %d: exit code %d, wanted %d" % (sig, code, want_code))
        after = t.screen()
        expect("Press keys" not in after, "signal %d: full screen not left" % sig)
        modes = after.split("MODES:")[1].split("STTY_END")[0] if "MODES:" in after else ""
        for mode in ("icanon", "echo", "isig", "ixon"):
            expect(re.search(r"(^|\s)%s(\s|$)" % mode, modes) is not None,
                   "signal %d: terminal mode %s not restored" % (sig, mode))
    except AssertionError as e:
        expect(False, "signal %d: %s" % (sig, e))
    finally:
        t.stop()


def main():
    if len(sys.argv) < 2:
        print("usage: test_console.py BUILD_DIR")
        return 1
    tool = os.path.join(os.path.abspath(sys.argv[1]), "console_check")
    if not os.access(tool, os.X_OK):
        print("missing %s" % tool)
        return 1
    tmuxlib.need_tmux()
    failures = []

    def expect(ok, what):
        if not ok:
            failures.append(what)

    t = tmuxlib.Tmux("console")
    try:
        # The exit code of console_check is kept; stty shows the modes after it.
        # One short line of the four modes, so the pane cannot wrap a word.
        modes_cmd = "stty -a | tr ' ;' '\\n\\n' | grep -E '^-?(icanon|echo|isig|ixon)$' | tr '\\n' ' '"
        t.start("%s; rc=$?; echo MODES: $(%s); echo STTY_END; (exit $rc)" % (tmuxlib.shlex_quote(tool), modes_cmd),
                env={"TERM": "tmux-256color", "LC_ALL": "C.UTF-8"})
        screen = t.wait_for("Press keys; Esc quits")
        for ch in BOX_CHARS:
            expect(ch in screen, "box character %r (U+%04X) not on screen" % (ch, ord(ch)))
        coloured = t.screen(colours=True)
        expect(re.search(r"\x1b\[[0-9;]*(44|48;5;4)m", coloured) is not None, "no blue background in the pane")
        expect(re.search(r"\x1b\[[0-9;]*(41|48;5;1)m", coloured) is not None, "no red background in the pane")
        expect(re.search(r"\x1b\[[0-9;]*(93|38;5;11|1;33|33;1)m", coloured) is not None,
               "no bright yellow text in the pane")

        checks = [
            (["M-a"], "key ch=0 scan=30 shift=8", "Alt+a"),
            (["Up"], "key ch=0 scan=72 shift=0", "Up arrow"),
            (["KP8"], "key ch=56 scan=72", "keypad 8"),
            (["End"], "key ch=0 scan=79", "End"),
            (["F1"], "key ch=0 scan=59", "F1"),
            (["C-c"], "key ch=3 scan=46", "Ctrl+C as a key"),
            (["Enter"], "key ch=13 scan=28", "Enter"),
            (["C-j"], "key ch=10 scan=36 shift=4", "Ctrl+J is character 10, not Enter"),
        ]
        for keys, text, what in checks:
            t.keys(*keys)
            try:
                t.wait_for(text, timeout=5)
            except AssertionError:
                failures.append("%s: %r not shown" % (what, text))

        t.resize(20, 5)
        try:
            small = t.wait_for("20x5", timeout=5)
            expect("Terminal too" in small and "Esc or q quits" in small,
                   "too-small notice incomplete: %r" % small)
        except AssertionError:
            failures.append("too-small notice not shown at 20x5")
        t.literal("x")  # typed at the notice: dropped
        t.resize(80, 25)
        try:
            back = t.wait_for("Press keys; Esc quits", timeout=5)
            expect("╔" in back and "║" in back, "box not redrawn after growing back")
            expect("scan=45" not in back, "a key typed at the notice reached the program")
        except AssertionError:
            failures.append("screen not redrawn after growing back to 80x25")

        t.resize(100, 30)  # larger: the screen stays at the top left
        try:
            deadline = time.time() + 5
            while True:
                rows = t.lines()
                if len(rows) >= 30 and len(rows[0]) <= 100:
                    break
                if time.time() > deadline:
                    raise AssertionError("pane did not grow")
                time.sleep(0.05)
            t.keys("Tab")
            grown = t.wait_for("key ch=9 scan=15", timeout=5)
            rows = grown.split("\n")
            expect(rows[1].startswith("  \u2554\u2550"), "box not at the top left of a larger terminal: %r" % rows[1])
            expect(all(r.strip() == "" for r in rows[25:30]), "rows below 25 not blank on a larger terminal")
        except AssertionError as e:
            failures.append("larger terminal: %s" % e)
        t.resize(80, 25)

        t.keys("Escape")
        try:
            t.wait_for("STTY_END", timeout=5)
            code = t.exit_code()
            expect(code == 0, "console_check ended with %d" % code)
            after = t.screen()
            expect("console check done" in after, "farewell line not visible after exit")
            modes = after.split("MODES:")[1].split("STTY_END")[0] if "MODES:" in after else ""
            for mode in ("icanon", "echo", "isig", "ixon"):
                expect(re.search(r"(^|\s)%s(\s|$)" % mode, modes) is not None,
                       "terminal mode %s not restored" % mode)
        except AssertionError as e:
            failures.append("program did not end on Esc: %s" % e)
    except AssertionError as e:
        failures.append(str(e))
    finally:
        t.stop()

    for sig, want_code in ((signal.SIGTERM, 128 + signal.SIGTERM), (signal.SIGSEGV, 128 + signal.SIGSEGV)):
        check_signal(tool, sig, want_code, expect)

    if failures:
        for f in failures:
            print("FAIL: " + f)
        return 1
    print("console e2e: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
