# SPDX-License-Identifier: MIT
"""Where the cursor shows, under each terminal type a user may have inside
tmux or screen: in a private tmux at 80x25 the program runs with TERM set to
each type of the table, and tmux's own cursor flag (#{cursor_flag}) is read
at each step.  The cursor shows at the exit prompt and at the print Y/N
question (on the arrow after the question mark) and at the Ins prompt, and
nowhere else: not at the intro, the lists, a critical error or an error
line.  argv[1] is the build directory; exit 0 on success, 1 with the
reasons."""
import os
import shlex
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

TERMS = ["xterm-256color", "screen", "screen-256color", "tmux-256color", "linux", "vt220"]

# (what is shown, keys that lead there, text then on the screen, text then
# gone, cursor shown, the question whose arrow the cursor stands on).  Keys
# of a step whose text to go stays are sent again (a scan of the empty
# floppy asks more than once).
STEPS = [
    ("the intro", [], "to continue", None, 0, None),
    ("the directory list", ["Enter"], "README", "to continue", 0, None),
    ("the exit prompt", ["Escape"], "(C/O)?", None, 1, "(C/O)?"),
    ("the list after the exit prompt", ["x"], "README", "(C/O)?", 0, None),
    ("the print question", ["p"], "(Y/N)?", None, 1, "(Y/N)?"),
    ("the list after printing", ["n"], "README", "(Y/N)?", 0, None),
    ("the Ins prompt", ["IC"], "Enter filename", None, 1, None),
    ("the list after Ins", ["Escape"], "README", "Enter filename", 0, None),
    ("the tree", ["t"], "select directory", None, 0, None),
    ("the error line", ["r"], "Error reading tree log", None, 0, None),
    ("after the error line", ["Enter"], "Press menu Letter to activate.", "Error reading", 0, None),
    ("the drive list", ["l"], "location:", None, 0, None),
    ("a critical error", ["Enter"], "R)etry A)bort", None, 0, None),
    ("the tree after Abort", ["a"], "A:\\", "R)etry A)bort", 0, None),
    ("the exit prompt again", ["Escape"], "(C/O)?", None, 1, "(C/O)?"),
]


def cursor(t):
    out = t._tmux("display-message", "-p", "-t", "0", "#{cursor_flag} #{cursor_x} #{cursor_y}").stdout.split()
    return tuple(int(v) for v in out)


def run_type(binary, root, term, failures):
    t = tmuxlib.Tmux("cursor-" + term)
    try:
        env = {"OSTREL_DRIVES": "C=" + root, "OSTREL_PRINTER": os.path.join(root, "PRINTER.OUT"),
               "LC_ALL": "C.UTF-8"}
        # tmux gives its panes a TERM of its own: the command sets the type.
        t.start("TERM=%s %s" % (shlex.quote(term), shlex.quote(binary)), env=env, cwd=root)
        for what, keys, shown, gone, flag, question in STEPS:
            if keys:
                t.keys(*keys)
            deadline = time.time() + 10
            while gone and gone in t.screen():
                if time.time() > deadline:
                    raise AssertionError("%s: %r stays on the screen:\n%s" % (what, gone, t.screen()))
                time.sleep(0.2)
                if gone in t.screen():
                    t.keys(*keys)
            t.wait_for(shown)
            deadline = time.time() + 5
            while cursor(t)[0] != flag and time.time() < deadline:
                time.sleep(0.05)
            got, x, y = cursor(t)
            if got != flag:
                failures.append("%s, %s: cursor flag %d, wanted %d" % (term, what, got, flag))
            if question and got == 1:
                row25 = t.lines()[24]
                want_x = row25.find(question) + len(question) + 1
                if (x, y) != (want_x, 24):
                    failures.append("%s, %s: cursor at column %d row %d, wanted column %d row 24 of %r" %
                                    (term, what, x, y, want_x, row25))
        t.keys("o")
        code = t.exit_code()
        if code != 0:
            failures.append("%s: exit code %d" % (term, code))
    except AssertionError as e:
        failures.append("%s: %s" % (term, e))
    finally:
        t.stop()


def main():
    binary = tmuxlib.program_or_exit()
    root = tmuxlib.temp_dir("cursor")
    with open(os.path.join(root, "README.TXT"), "w") as f:
        f.write("x\n")
    failures = []
    try:
        for term in TERMS:
            run_type(binary, root, term, failures)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    tmuxlib.finish(failures, "cursor shown at the questions and nowhere else under %s" % ", ".join(TERMS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
