# SPDX-License-Identifier: MIT
"""End-to-end runs of the demo on the terminals users have: 80x24 (the
default of most terminal emulators) leaves out the menu bar row and keeps
the list, the help screen, the critical-error prompt on the empty floppy A:
and the exit prompt whole; 80x23 shows the notice, which q leaves with exit
code 1, the terminal modes back and OSTREL_LASTDIR written; TERM=screen (8 colours) and NO_COLOR
draw the screen; a resize during a prompt brings it back; Ctrl+L repaints;
and what the normal screen held before the run is still there after it.
argv[1] is the build directory."""
import os
import re
import shlex
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

FAREWELL = "This has been a demo of the Ostrel library"
EXIT_PROMPT = "Exit to Current or Original directory (C/O)?"
MODES = "stty -a | tr ' ;' '\\n\\n' | grep -E '^-?(icanon|echo|isig|ixon)$' | tr '\\n' ' '"
failures = []


def check(ok, what, t=None):
    if not ok:
        failures.append(what + ("\nscreen:\n" + t.screen() if t else ""))


def make_fixture(root):
    os.makedirs(os.path.join(root, "ALPHA", "INNER"))
    os.makedirs(os.path.join(root, "BETA"))
    for i in range(1, 31):
        with open(os.path.join(root, "F%02d.TXT" % i), "w") as f:
            f.write("x" * i)


def start(t, binary, root, env=None, before="echo EARLIER-CONTENT-1; echo EARLIER-CONTENT-2"):
    full_env = {"OSTREL_DRIVES": "C=" + root, "TERM": "tmux-256color", "LC_ALL": "C.UTF-8"}
    full_env.update(env or {})
    t.start("%s; %s; rc=$?; echo MODES: $(%s); (exit $rc)" % (before, shlex.quote(binary), MODES),
            env=full_env, cwd=root)


def modes_restored(t, tag):
    s = t.screen()
    modes = s.split("MODES:")[1] if "MODES:" in s else ""
    for mode in ("icanon", "echo", "isig", "ixon"):
        check(re.search(r"(^|\s)%s(\s|$)" % mode, modes) is not None, "%s: mode %s not restored" % (tag, mode), t)


def at_80x24(binary, root):
    t = tmuxlib.Tmux("short24", 80, 24)
    printer = os.path.join(root, "..", os.path.basename(root) + ".prn")
    try:
        start(t, binary, root, env={"OSTREL_PRINTER": printer})
        intro = t.wait_for("Press \u25c4\u2500\u2518 to continue")
        check("Library Exercise & Demo" in intro, "80x24: intro incomplete", t)
        t.keys("Enter")
        s = t.wait_for("F01")
        lines = s.split("\n")
        check(lines[0].startswith(" C:\\"), "80x24: row 1 is not the path line: %r" % lines[0], t)
        check(lines[1].startswith(" \\..") or lines[1].startswith(" ALPHA"), "80x24: list does not start on row 2", t)
        check(lines[23].startswith(" MSG: Press menu Letter"), "80x24: message line not on the last row", t)
        check("Log drive" not in s, "80x24: the menu bar is shown", t)
        # Paging keeps its 22 rows: PgDn moves the highlight 22 entries on.
        t.keys("PgDn")
        s = t.wait_for("F30")
        check(s.split("\n")[1].startswith(" F09"), "80x24: PgDn did not show the second page", t)
        # Help: every line of it, down to its last row.
        t.keys("h")
        s = t.wait_for("Press Esc to exit this help screen")
        lines = s.split("\n")
        check("=  H E L P  =" in s and "Alt+?" in lines[22], "80x24: help screen incomplete", t)
        check("Press Esc to exit this help screen" in lines[23], "80x24: help's last line not on the last row", t)
        t.keys("Escape")
        t.wait_gone("H E L P")
        # The typed-name prompt of Ins (on the path line) and the Y/N prompt
        # of P (on the message line).
        # Keys typed while the program is still busy are dropped, so each
        # waits for the one before it to show.
        t.keys("Home")
        t.wait_until(lambda s: s.split("\n")[1].startswith(" ALPHA") and "F21" not in s, "Home to show the first page")
        t.keys("IC")
        s = t.wait_for("Enter filename as")
        check("Enter filename as" in s.split("\n")[0], "80x24: Ins prompt not on the path line", t)
        t.literal("AANEW .TXT")
        t.keys("Enter")
        s = t.wait_for("AANEW")
        check(s.split("\n")[3].startswith(" AANEW "), "80x24: inserted entry not after the directories", t)
        t.keys("p")
        s = t.wait_for("Append CR to each line (Y/N)?")
        check("Append CR" in s.split("\n")[23], "80x24: Y/N prompt not on the last row", t)
        t.keys("n")
        t.wait_gone("Append CR")
        # Ctrl+L repaints the whole screen from the model: text written to
        # the terminal behind the program's back goes away.
        tty = t._tmux("display-message", "-p", "-t", "0", "#{pane_tty}").stdout.strip()
        with open(tty, "w") as f:
            f.write("\x1b[1;1HSTRAY-TEXT-ON-THE-PATH-LINE\x1b[12;20HSTRAY-TEXT-IN-THE-LIST")
        t.wait_for("STRAY-TEXT-IN-THE-LIST")
        t.keys("C-l")
        s = t.wait_until(lambda s: "STRAY-TEXT" not in s and s.split("\n")[0].startswith(" C:\\") and "F08" in s,
                         "Ctrl+L to repaint the screen")
        # The critical-error prompt on the empty floppy A:, on the last row.
        t.keys("l")
        t.wait_for("select drive")
        t.keys("Enter")
        s = t.wait_for("R)etry A)bort")
        check("CRITICAL ERROR: Drive A : DRIVE NOT READY" in s.split("\n")[23], "80x24: critical prompt not on the last row", t)
        t.keys("r")  # Retry asks again: the drive is still empty
        t.wait_for("R)etry A)bort")
        # Each access of A: asks once (its log, then its scan): Abort until
        # the tree view of A: with its lone root comes.
        for _ in range(6):
            t.keys("a")
            try:
                t.wait_for("to select directory", timeout=2)
                break
            except AssertionError:
                continue
        s = t.wait_for("to select directory")
        check(s.split("\n")[0].startswith(" A:\\"), "80x24: tree view of A: not shown", t)
        # The exit prompt; a resize to 80x23 shows the notice, back to 80x24
        # the prompt is whole again.
        t.keys("Escape")
        s = t.wait_for(EXIT_PROMPT)
        check(EXIT_PROMPT in s.split("\n")[23], "80x24: exit prompt not on the last row", t)
        t.resize(80, 23)
        t.wait_for("Terminal too small")
        t.resize(80, 24)
        s = t.wait_for(EXIT_PROMPT)
        check(s.split("\n")[0].startswith(" A:\\") and "<ROOT>" in s, "80x24: screen not whole after the resize", t)
        t.keys("Escape")
        s = t.wait_for("MODES:")
        check(t.exit_code() == 0, "80x24: exit code not 0", t)
        lines = [l for l in s.split("\n") if l.strip()]
        check(lines[:4] == ["EARLIER-CONTENT-1", "EARLIER-CONTENT-2", "Working . . .", FAREWELL],
              "80x24: the normal screen lost its earlier lines or the plain lines: %r" % lines[:4], t)
        modes_restored(t, "80x24")
        with open(printer, encoding="utf-8", errors="replace") as f:
            printed = f.read()
        check(printed.startswith("Directory of C:\\:") and "AANEW" in printed, "80x24: P printed %r" % printed[:80])
    finally:
        t.stop()
        if os.path.exists(printer):
            os.remove(printer)


def at_80x23(binary, root):
    for n, key in enumerate(("q", "Escape", "C-c")):
        t = tmuxlib.Tmux("short23-%d" % n, 80, 23)
        lastdir = os.path.join(root, "..", os.path.basename(root) + ".lastdir")
        try:
            start(t, binary, root, env={"OSTREL_LASTDIR": lastdir})
            s = t.wait_for("Esc or q quits")
            check("need 80x24, now 80x23" in s, "80x23: notice does not say the sizes", t)
            t.keys("x")  # any other key is dropped
            if n == 0:  # resized while the notice shows: it follows; grown, the intro comes back whole
                t.resize(60, 20)
                t.wait_for("now 60x20")
                t.resize(80, 24)
                intro = t.wait_for("to continue")
                check("Library Exercise & Demo" in intro and "MSG:" in intro, "80x23: intro not back after growing", t)
                t.resize(80, 23)
                t.wait_for("now 80x23")
            t.keys(key)
            t.wait_for("MODES:")
            check(t.exit_code() == 1, "80x23: %s did not end with exit code 1" % key, t)
            check("EARLIER-CONTENT-2" in t.screen(), "80x23: earlier screen content lost", t)
            check(FAREWELL not in t.screen(), "80x23: %s printed the farewell line" % key, t)
            modes_restored(t, "80x23 %s" % key)
            # The machine is shut down as at any leaving: OSTREL_LASTDIR names the start-up directory.
            written = open(lastdir).read() if os.path.exists(lastdir) else None
            check(written == os.path.realpath(root) + "\n", "80x23: %s left OSTREL_LASTDIR %r" % (key, written), t)
        finally:
            t.stop()
            if os.path.exists(lastdir):
                os.remove(lastdir)


def colours(binary, root):
    """TERM=screen: 8 colours, the blue list area arrives; NO_COLOR: none."""
    runs = (({"TERM": "screen"}, True), ({"NO_COLOR": "1"}, False), ({"NO_COLOR": ""}, True))
    for n, (env, want_colour) in enumerate(runs):
        t = tmuxlib.Tmux("short-colour-%d" % n, 80, 25)
        try:
            start(t, binary, root, env=env)
            t.wait_for("to continue")
            t.keys("Enter")
            t.wait_for("F01")
            s = t.screen(colours=True)
            blue = re.search(r"\x1b\[[0-9;]*(44|48;5;4)m", s) is not None
            check(blue == want_colour, "%r: blue background %s" % (env, "missing" if want_colour else "drawn"), t)
            check("Log drive" in t.screen(), "%r: menu bar not drawn" % env, t)
            if not want_colour:
                check(re.search(r"\x1b\[[0-9;]*7m", s) is not None, "NO_COLOR: no reverse video", t)
            t.keys("Escape")
            t.wait_for(EXIT_PROMPT)
            t.keys("Escape")
            t.wait_for("MODES:")
            check(t.exit_code() == 0, "%r: exit code" % env, t)
        finally:
            t.stop()


def main():
    tmuxlib.need_tmux()
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    binary = os.path.join(build, "ostrel")
    root = tmuxlib.temp_dir("short")
    make_fixture(root)
    try:
        at_80x24(binary, root)
        at_80x23(binary, root)
        colours(binary, root)
    except AssertionError as e:
        failures.append(str(e))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    tmuxlib.finish(failures)


if __name__ == "__main__":
    main()
