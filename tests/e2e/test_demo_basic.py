# SPDX-License-Identifier: MIT
"""End-to-end run of the demo in a private tmux at 80x25: start-up text,
intro, the list with its colours, cursor keys, Alt search, the help screen,
and leaving with C (cd-on-quit through OSTREL_LASTDIR and a shell function)
and with O; the shell works afterwards.  argv[1] is the build directory."""
import os
import re
import shlex
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import row, wait_row  # noqa: E402

ENTER_ARROW = "\u25c4\u2500\u2518"  # the Enter arrow as the terminal shows it
MENU = " [Esc]  Log drive  Scan drive  Tree  Dir  Write log  Read log  Print list  Help"
FAREWELL = "This has been a demo of the Ostrel library"
PROMPT = "Exit to Current or Original directory (C/O)?"


def make_fixture(root):
    os.makedirs(os.path.join(root, "ALPHA", "INNER"))
    os.makedirs(os.path.join(root, "BETA"))
    names = ["F%02d.TXT" % i for i in range(1, 31)] + ["MANGO.TXT"]
    for i, name in enumerate(names):
        with open(os.path.join(root, name), "w") as f:
            f.write("x" * (i + 1))
    for path, _, files in os.walk(root):
        for name in files + [""]:
            os.utime(os.path.join(path, name), (1583073000, 1583073000))


def coloured_row(t, n):
    return t.screen(colours=True).split("\n")[n - 1]


def wait_bar(t, n, timeout=10.0):
    """Polls until row n is drawn as the highlighted (black) bar."""
    import time
    deadline = time.time() + timeout
    while True:
        line = coloured_row(t, n)
        if "40" in sgr_params(line) and "44" not in sgr_params(line):
            return line
        if time.time() > deadline:
            raise AssertionError("row %d never became the bar: %r" % (n, line))
        time.sleep(0.05)


def sgr_params(coloured_line):
    """Every SGR parameter that the line's escapes set."""
    params = set()
    for m in re.finditer(r"\x1b\[([0-9;]*)m", coloured_line):
        for p in m.group(1).split(";"):
            params.add(p)
    return params


def check(cond, what, t=None):
    if not cond:
        raise AssertionError(what + ("\nscreen:\n" + t.screen() if t else ""))


def start_program(t, keys_shell):
    t.literal(keys_shell)
    t.keys("Enter")
    t.wait_for("Press %s to continue" % ENTER_ARROW)
    # The normal screen under the full-screen one still holds what start-up
    # wrote there first.
    normal = t._tmux("capture-pane", "-p", "-a", "-t", "0").stdout
    check("Working . . ." in normal, "no 'Working . . .' on the normal screen:\n" + normal)
    t.keys("Enter")
    t.wait_for(MENU)
    wait_row(t, 3, r"^ ALPHA +dir ")


def readme_cd_function():
    """The one-line ostrel_cd of the README."""
    readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
    with open(readme) as f:
        return next(line.strip() for line in f if line.startswith("ostrel_cd()"))


def session_with_c(build, root, home):
    t = tmuxlib.Tmux("basic-c")
    binary = os.path.join(build, "ostrel")
    env = {"OSTREL_DRIVES": "C=" + root, "HOME": home, "PS1": "$ ", "ENV": ""}
    try:
        t.start("sh", env=env, cwd=root)
        t.wait_for("$")
        # The cd-on-quit function as the README gives it; the shell's own
        # variables of the same names must survive it.
        t.literal(readme_cd_function().replace(" ostrel ", " %s " % shlex.quote(binary)))
        t.keys("Enter")
        t.literal("f=keep-f d=keep-d r=keep-r")
        t.keys("Enter")
        start_program(t, "ostrel_cd")

        check(row(t, 1).rstrip() == MENU.rstrip(), "menu bar", t)
        check(row(t, 2).rstrip() == " C:\\", "path line", t)
        check(row(t, 25).startswith(" MSG: Press menu Letter to activate, or use"), "message line", t)
        check(re.match(r"^ F01 +\.TXT +\d\d:\d\d [ap]m +\d\d-\d\d-\d\d +1 +_____A", row(t, 5)), "a file line", t)

        # Colours: the highlighted bar black (SGR 40 or the default
        # background), the menu light grey.
        menu_sgr = sgr_params(coloured_row(t, 1))
        check("47" in menu_sgr or "107" in menu_sgr or "48;5;7" in coloured_row(t, 1),
              "menu bar not light grey: %r" % coloured_row(t, 1))
        bar = coloured_row(t, 3)
        plain = coloured_row(t, 4)
        check("44" in sgr_params(plain), "list row not blue: %r" % plain)
        check("44" not in sgr_params(bar) and ("40" in sgr_params(bar) or "49" in sgr_params(bar)),
              "highlighted bar not black: %r" % bar)

        # Walk the list: 2 directories, F01..F30, MANGO = 33 entries.
        t.keys("Down")
        wait_row(t, 4, r"^ BETA ")
        t.keys("PgDn")   # 11 entries below the page: page and highlight move by 11
        wait_row(t, 3, r"^ F10 ")
        t.keys("End")
        wait_row(t, 24, r"^ MANGO ")
        t.keys("Home")
        wait_row(t, 3, r"^ ALPHA ")

        # The keypad (tmux sends it in application keypad mode) moves too.
        t.keys("KP2")
        wait_row(t, 4, r"^ BETA ")
        check("40" in sgr_params(coloured_row(t, 4)), "keypad 2 did not move the bar: %r" % coloured_row(t, 4))
        t.keys("KP8")
        wait_bar(t, 3)    # keys typed while one is handled are dropped: wait first
        t.keys("KP3")
        wait_row(t, 3, r"^ F10 ")
        t.keys("KP7")
        wait_row(t, 3, r"^ ALPHA ")

        # Alt search: M-m opens the page at MANGO; M-b wraps round to BETA.
        t.keys("M-m")
        wait_row(t, 3, r"^ MANGO ")
        t.keys("M-b")
        wait_row(t, 3, r"^ BETA ")
        t.keys("Home")
        wait_row(t, 3, r"^ ALPHA ")

        # Help and back: the screen is as before.
        before = t.screen(colours=True)
        t.keys("h")
        t.wait_for("=  H E L P  =")
        t.wait_for("Press Esc to exit this help screen")
        t.keys("Escape")
        t.wait_gone("=  H E L P  =")
        check(t.screen(colours=True) == before, "help screen did not leave the screen as it was", t)

        # Into ALPHA, then leave to the shown directory.
        t.keys("Enter")
        wait_row(t, 2, r"^ C:\\ALPHA\\ *$")
        t.keys("Escape")
        t.wait_for(PROMPT)
        t.keys("x")       # any other key: the prompt goes
        t.wait_gone(PROMPT)
        check(row(t, 25).startswith(" MSG: Press menu Letter"), "row 25 not back", t)
        t.keys("Escape")
        t.wait_for(PROMPT)
        t.keys("c")
        t.wait_for(FAREWELL)
        t.literal("echo code=$? at=$(pwd) sum=$((1+2)) vars=$f,$d,$r")
        t.keys("Enter")
        s = t.wait_for("sum=3")
        want = os.path.realpath(os.path.join(root, "ALPHA"))
        check("code=0 at=%s sum=3" % want in s, "cd-on-quit did not land in ALPHA", t)
        check("vars=keep-f,keep-d,keep-r" in s, "ostrel_cd changed the shell's variables", t)
        # A listing through the function leaves the shell where it is.
        t.literal("ostrel_cd --list >/dev/null; echo listed=$? at$((1+1))=$(pwd)")
        t.keys("Enter")
        s = t.wait_for("at2=")
        check("listed=0 at2=%s" % want in s, "a listing through ostrel_cd moved the shell", t)
        check(FAREWELL in s, "farewell line not kept", t)
    finally:
        t.stop()


def session_with_o(build, root, home):
    t = tmuxlib.Tmux("basic-o")
    lastdir = os.path.join(home, "lastdir")
    binary = os.path.join(build, "ostrel")
    env = {"OSTREL_DRIVES": "C=" + root, "OSTREL_LASTDIR": lastdir, "HOME": home, "PS1": "$ ", "ENV": ""}
    try:
        t.start("sh", env=env, cwd=os.path.join(root, "BETA"))
        t.wait_for("$")
        t.literal(shlex.quote(binary))
        t.keys("Enter")
        t.wait_for("Press %s to continue" % ENTER_ARROW)
        t.keys("Enter")
        t.wait_for(MENU)
        wait_row(t, 2, r"^ C:\\BETA *$")
        wait_row(t, 3, r"^ \\\.\. ")
        t.keys("Enter")           # the parent entry: up to C:\ .
        wait_row(t, 2, r"^ C:\\ *$")

        # A: is a floppy drive without a disk: its tree asks Retry/Abort on
        # row 25 and asks again after Retry; after Abort the tree is the root.
        t.keys("l")
        wait_row(t, 3, r"^ A:  location: ")
        t.keys("Enter")
        critical = " CRITICAL ERROR: Drive A : DRIVE NOT READY / R)etry A)bort"
        wait_row(t, 25, "^" + re.escape(critical) + " *$")
        check("41" in sgr_params(coloured_row(t, 25)), "critical line not red: %r" % coloured_row(t, 25))
        t.keys("x")               # ignored
        t.keys("r")
        wait_row(t, 25, "^" + re.escape(critical))
        import time
        deadline = time.time() + 10
        while time.time() < deadline and row(t, 25).startswith(" CRITICAL ERROR"):
            t.keys("a")
            time.sleep(0.2)
        # The scan goes on without the directory it could not read.
        wait_row(t, 3, r"^ <ROOT> *$")
        wait_row(t, 2, r"^ A:\\ *$")
        t.keys("Escape")
        t.wait_for(PROMPT)
        t.keys("o")
        t.wait_for(FAREWELL)
        t.literal("echo code=$? at=$(pwd) sum=$((2+3))")
        t.keys("Enter")
        s = t.wait_for("sum=5")
        start_dir = os.path.realpath(os.path.join(root, "BETA"))
        check("code=0 at=%s sum=5" % start_dir in s, "the shell moved", t)
        with open(lastdir) as f:
            written = f.read().strip()
        check(written == start_dir, "OSTREL_LASTDIR names %r, want the start-up directory" % written)
    finally:
        t.stop()


def start_failures(build, root):
    """Outside a terminal, with a bad drive map, and started outside every
    drive: a message and exit code 1, the terminal as it was."""
    import subprocess
    binary = os.path.join(build, "ostrel")
    env = dict(os.environ, OSTREL_DRIVES="C=" + root)
    p = subprocess.run([binary], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env, cwd=root, timeout=20)
    check(p.returncode == 1 and p.stderr.startswith(b"ostrel: needs a terminal") and p.stdout == b"",
          "no terminal: rc %d, stderr %r" % (p.returncode, p.stderr))
    bad = dict(env, OSTREL_DRIVES="this is no drive map")
    p = subprocess.run([binary], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=bad, cwd=root, timeout=20)
    check(p.returncode == 1 and p.stderr.startswith(b"ostrel: ") and p.stderr.endswith(b"\n"),
          "bad drive map: rc %d, stderr %r" % (p.returncode, p.stderr))

    t = tmuxlib.Tmux("basic-fail")
    elsewhere = tmuxlib.temp_dir("basic-elsewhere")
    try:
        t.start("sh", env={"OSTREL_DRIVES": "C=" + root, "PS1": "$ ", "ENV": ""}, cwd=elsewhere)
        t.wait_for("$")
        t.literal(shlex.quote(binary) + "; echo rc=$?")
        t.keys("Enter")
        # The typed line holds "rc=$?"; only the program's end prints a digit.
        s = t.wait_for("rc=1")
        check("Working . . .Unable to get current working directory!" in s, "start-up failure text", t)
        check("ostrel: the current directory is not on any drive: " + os.path.realpath(elsewhere) in s.replace("\n", ""),
              "start-up failure reason", t)
        t.literal("echo typed-$((4+4))")
        t.keys("Enter")
        t.wait_for("typed-8")
        # A start-up directory whose drive path is longer than 79 characters.
        deep = os.path.join(root, *(["DEEPNAME"] * 9))
        os.makedirs(deep)
        t.literal("clear; cd %s && %s; echo rc-$((1+1))=$?" % (shlex.quote(deep), shlex.quote(binary)))
        t.keys("Enter")
        s = t.wait_for("rc-2=1").replace("\n", "")
        check("Working . . .Unable to get current working directory!" in s, "deep start-up failure text", t)
        check("ostrel: path too long (83 characters, at most 79): " in s, "deep start-up failure reason", t)
    finally:
        t.stop()
        import shutil
        shutil.rmtree(elsewhere, ignore_errors=True)
        shutil.rmtree(os.path.join(root, "DEEPNAME"), ignore_errors=True)


def terminal_without_cursor_addressing(build, root):
    """TERM=dumb cannot place the cursor, an unknown TERM cannot be looked up:
    a clear refusal with a hint, exit code 1, nothing written to the terminal
    but that line, and the shell usable afterwards."""
    binary = os.path.join(build, "ostrel")
    t = tmuxlib.Tmux("basic-dumb")
    try:
        t.start("sh", env={"OSTREL_DRIVES": "C=" + root, "PS1": "$ ", "ENV": ""}, cwd=root)
        t.wait_for("$")
        for term, text in (("dumb", "cannot place the cursor (TERM=dumb)"),
                           ("no-such-terminal", "unknown terminal type (TERM=no-such-terminal)")):
            t.literal("TERM=%s %s; echo rc-$((0+1))-%s=$?" % (term, shlex.quote(binary), term))
            t.keys("Enter")
            s = t.wait_for("rc-1-%s=1" % term).replace("\n", "")
            check(text in s and "e.g. TERM=xterm-256color" in s, "refusal of TERM=%s" % term, t)
            check("Working" not in s, "TERM=%s: text written before the refusal" % term, t)
        t.literal("echo typed-$((3+4))")
        t.keys("Enter")
        t.wait_for("typed-7")
    finally:
        t.stop()


def main():
    tmuxlib.need_tmux()
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    if not os.path.exists(os.path.join(build, "ostrel")):
        print("no ostrel binary in " + build, file=sys.stderr)
        sys.exit(1)
    root = tmuxlib.temp_dir("basic")
    home = tmuxlib.temp_dir("basic-home")
    make_fixture(root)
    try:
        start_failures(build, root)
        terminal_without_cursor_addressing(build, root)
        session_with_c(build, root, home)
        session_with_o(build, root, home)
    finally:
        import shutil
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
