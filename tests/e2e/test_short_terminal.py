# SPDX-License-Identifier: MIT
"""End-to-end runs of the demo on the terminals users have, smaller than
its 80x25 screen: 80x24 (most terminal windows), 80x23 (a 24-row tmux
client with its status line), 70x20 and 60x12 show a window onto it: the
list follows the highlight past the rows not shown and through paging,
the help screen scrolls, every prompt (exit, Y/N, Ins, the host path, the
critical error on the empty floppy A:) is on its row, whole after a resize
in its middle, and answered; the terminal is put back.  Below 60x12 the
notice shows, which q, Esc and Ctrl+C leave with exit code 1, the terminal
modes back and OSTREL_LASTDIR written; TERM=screen (8 colours) and
NO_COLOR draw the screen; Ctrl+L repaints; and what the normal screen held
before the run is still there after it.  argv[1] is the build directory."""
import os
import re
import shlex
import shutil
import sys
import time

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


ENTRIES = ["ALPHA", "BETA"] + ["F%02d" % i for i in range(1, 31)]  # the fixture's list, in order
# The terminals: name, size, and whether it is a 24-row tmux client with its
# status line on (the program then has one row less).
SIZES = (("80x24", 80, 24, False), ("80x23", 80, 24, True), ("70x20", 70, 20, False), ("60x12", 60, 12, False))


class StatusTmux(tmuxlib.Tmux):
    """A pane inside a tmux client that shows its status line: an outer
    tmux of the given size runs the client of this one, whose window is one
    row shorter.  Keys, screens and the exit code are this one's."""

    def __init__(self, name, width, height):
        super().__init__(name, width, height)
        self.outer = tmuxlib.Tmux(name + "-outer", width, height)

    def start(self, command, env=None, cwd=None):
        super().start(command, env=env, cwd=cwd)
        self._tmux("set-option", "-g", "status", "on")
        self.outer.start("tmux -L %s -f /dev/null attach -t 0" % self.socket, env={"TERM": "xterm-256color"})
        want = "%dx%d" % (self.width, self.height - 1)
        deadline = time.time() + 10
        while self._tmux("display-message", "-p", "-t", "0", "#{pane_width}x#{pane_height}").stdout.strip() != want:
            if time.time() > deadline:
                raise AssertionError("the status line client never made the pane %s" % want)
            time.sleep(0.05)

    def resize(self, width, height):
        """The pane to width x height: the client one row taller."""
        self.outer.resize(width, height + 1)

    def stop(self):
        self.outer.stop()
        super().stop()


class View:
    """Where the program's rows are on a terminal of so many rows."""

    def __init__(self, rows):
        self.rows = rows
        self.menu = rows >= 24
        self.path = 2 if self.menu else 1               # terminal row of the path line
        self.list_rows = rows - self.path - 1


def entry_on(t, n, name):
    return tmuxlib.row(t, n).startswith(" %-8s " % name)


def resize_during(t, width, height, text, on_path_line=False):
    """A resize away and back while text shows on the last row (or the path
    line): each time the screen comes back with it there."""
    other = (70, 20) if (width, height) == (60, 12) else (60, 12)

    def shown(s):
        v = View(len(s.split("\n")) - 1)  # the rows the pane has now
        return text in s.split("\n")[(v.path if on_path_line else v.rows) - 1]

    for w, h in (other, (width, height)):
        t.resize(w, h)
        t.wait_until(shown, "%r in its row after a resize to %dx%d" % (text, w, h))


def follow_and_page(t, v, tag):
    """Down past the last list row shown, then PgDn and PgUp: the view
    follows the highlight over rows it did not show."""
    for _ in range(v.list_rows):
        tmuxlib.press(t, "Down")
    last = v.path + v.list_rows
    t.wait_until(lambda s: entry_on(t, last, ENTRIES[v.list_rows]), "%s: highlight on the last list row" % tag)
    check(entry_on(t, v.path + 1, ENTRIES[1]), "%s: the rows shown did not move one down" % tag, t)
    paged = min(len(ENTRIES) - 1, v.list_rows + 10)  # 22 entries show: PgDn moves the ten left
    tmuxlib.press(t, "PgDn")
    t.wait_until(lambda s: entry_on(t, last, ENTRIES[paged]), "%s: PgDn highlight on the same row" % tag)
    tmuxlib.press(t, "PgUp")
    t.wait_until(lambda s: entry_on(t, last, ENTRIES[v.list_rows]), "%s: PgUp back" % tag)


def help_scrolls(t, v, width, tag):
    t.keys("h")
    t.wait_until(lambda s: "Press Esc to exit this help screen" in tmuxlib.row(t, v.rows), "%s: help" % tag)
    for _ in range(23):
        if "Press Alt+?" in t.screen():
            break
        tmuxlib.press(t, "Down")
    check("Press Alt+?" in t.screen(), "%s: Down never showed the help's last line" % tag, t)
    if width < 80:  # Right shows the rows' right end, Left their start
        t.keys("Right")
        t.wait_until(lambda s: "'N' for host path." in s and "Help ...." not in s, "%s: help's right end" % tag)
        t.keys("Left")
        t.wait_until(lambda s: "Help ...." in s, "%s: help's left end" % tag)
    t.keys("Escape")
    highlighted = " %-8s " % ENTRIES[v.list_rows]
    t.wait_until(lambda s: "H E L P" not in s and any(l.startswith(highlighted) for l in s.split("\n")),
                 "%s: the list back after help, its highlight shown" % tag)


def prompts(t, v, width, height, tag, root):
    """Each prompt: shown where it belongs, whole after a resize in its
    middle, and answered."""
    t.keys("Escape")
    t.wait_until(lambda s: EXIT_PROMPT in tmuxlib.row(t, v.rows), "%s: exit prompt on the last row" % tag)
    resize_during(t, width, height, EXIT_PROMPT)
    t.keys("x")
    t.wait_gone(EXIT_PROMPT)
    t.keys("p")
    t.wait_until(lambda s: "Append CR" in tmuxlib.row(t, v.rows), "%s: Y/N prompt on the last row" % tag)
    resize_during(t, width, height, "Append CR")
    t.keys("n")
    t.wait_gone("Append CR")
    t.wait_for("Press menu Letter")
    t.keys("Insert")
    t.wait_until(lambda s: "Enter filename as" in tmuxlib.row(t, v.path), "%s: Ins prompt on the path line" % tag)
    t.literal("AANEW .TXT")
    resize_during(t, width, height, "AANEW .TXT", on_path_line=True)  # the columns follow the cursor
    t.keys("Enter")
    t.wait_until(lambda s: entry_on(t, v.path + 3, "AANEW"), "%s: the inserted entry" % tag)
    t.keys("n")  # the host path of the highlighted entry, ALPHA
    host = os.path.join(os.path.realpath(root), "ALPHA")
    t.wait_until(lambda s: "HOST: " + host in tmuxlib.row(t, v.rows), "%s: host path on the last row" % tag)
    resize_during(t, width, height, "HOST: " + host)
    t.keys("x")
    t.wait_until(lambda s: "MSG: Press menu Letter" in tmuxlib.row(t, v.rows), "%s: message line back" % tag)
    t.keys("l")
    t.wait_for("A:  location")
    t.keys("Enter")
    t.wait_until(lambda s: "R)etry A)bort" in tmuxlib.row(t, v.rows), "%s: critical prompt on the last row" % tag)
    resize_during(t, width, height, "R)etry A)bort")
    t.keys("r")  # Retry asks again: the drive is still empty
    t.wait_for("R)etry A)bort")
    # Each access of A: asks once (its log, then its scan): Abort until
    # the tree view of A: with its lone root comes.
    for _ in range(6):
        t.keys("a")
        try:
            t.wait_for("<ROOT>", timeout=2)
            break
        except AssertionError:
            continue
    t.wait_until(lambda s: tmuxlib.row(t, v.path).startswith(" A:\\"), "%s: tree view of A:" % tag)


def on_short_terminal(binary, root, name, width, height, status):
    """One run at one size: intro, list, paging, help, every prompt, leaving."""
    t = (StatusTmux if status else tmuxlib.Tmux)("short" + name, width, height)
    printer = os.path.join(root, "..", os.path.basename(root) + ".prn")
    try:
        start(t, binary, root, env={"OSTREL_PRINTER": printer})
        v = View(height - 1 if status else height)
        intro = t.wait_for("Press \u25c4\u2500\u2518 to continue")
        check("\u2550" * 21 in intro and "MSG:" in tmuxlib.row(t, v.rows), "%s: intro incomplete" % name, t)
        t.keys("Enter")
        t.wait_for("F01")
        check(("Log drive" in tmuxlib.row(t, 1)) == v.menu, "%s: menu bar shown: %s" % (name, not v.menu), t)
        check(tmuxlib.row(t, v.path).startswith(" C:\\"), "%s: path line not on row %d" % (name, v.path), t)
        check(entry_on(t, v.path + 1, "ALPHA"), "%s: list does not follow the path line" % name, t)
        check(len(t.lines()) - 1 == v.rows, "%s: the pane is not %d rows" % (name, v.rows), t)
        follow_and_page(t, v, name)
        help_scrolls(t, v, width, name)
        prompts(t, v, width, v.rows, name, root)
        t.keys("Escape")
        t.wait_for(EXIT_PROMPT)
        t.keys("o")
        s = t.wait_for("MODES:")
        check(t.exit_code() == 0, "%s: exit code not 0" % name, t)
        lines = [l for l in s.split("\n") if l.strip()]
        check(lines[:4] == ["EARLIER-CONTENT-1", "EARLIER-CONTENT-2", "Working . . .", FAREWELL],
              "%s: the normal screen lost its earlier lines or the plain lines: %r" % (name, lines[:4]), t)
        modes_restored(t, name)
        with open(printer, encoding="utf-8", errors="replace") as f:
            printed = f.read()
        check(printed.startswith("Directory of C:\\:"), "%s: P printed %r" % (name, printed[:80]))
    finally:
        t.stop()
        if os.path.exists(printer):
            os.remove(printer)


def repaint(binary, root):
    """Ctrl+L draws the whole window again from the screen: text written to
    the terminal behind the program's back goes away."""
    t = tmuxlib.Tmux("short-repaint", 70, 20)
    try:
        start(t, binary, root)
        t.wait_for("to continue")
        t.keys("Enter")
        t.wait_for("F01")
        tty = t._tmux("display-message", "-p", "-t", "0", "#{pane_tty}").stdout.strip()
        with open(tty, "w") as f:
            f.write("\x1b[1;1HSTRAY-TEXT-ON-THE-PATH-LINE\x1b[12;20HSTRAY-TEXT-IN-THE-LIST")
        t.wait_for("STRAY-TEXT-IN-THE-LIST")
        t.keys("C-l")
        t.wait_until(lambda s: "STRAY-TEXT" not in s and s.split("\n")[0].startswith(" C:\\") and "F08" in s,
                     "Ctrl+L to repaint the screen")
        t.leave()
    finally:
        t.stop()


def too_small(binary, root):
    for n, (key, width, height) in enumerate((("q", 59, 12), ("Escape", 60, 11), ("C-c", 50, 8))):
        t = tmuxlib.Tmux("small-%d" % n, width, height)
        lastdir = os.path.join(root, "..", os.path.basename(root) + ".lastdir")
        tag = "%dx%d" % (width, height)
        try:
            start(t, binary, root, env={"OSTREL_LASTDIR": lastdir})
            s = t.wait_for("quits")
            check("need 60x12, now %s" % tag in s, "%s: notice does not say the sizes" % tag, t)
            t.keys("x")  # any other key is dropped
            if n == 0:  # resized while the notice shows: it follows; grown, the intro comes back whole
                t.resize(50, 20)
                t.wait_for("now 50x20")
                t.resize(60, 12)
                intro = t.wait_for("to continue")
                check("Library E" in intro and "MSG:" in intro, "%s: intro not back after growing" % tag, t)
                t.resize(width, height)
                t.wait_for("now " + tag)
            t.keys(key)
            t.wait_for("MODES:")
            check(t.exit_code() == 1, "%s: %s did not end with exit code 1" % (tag, key), t)
            check("EARLIER-CONTENT-2" in t.screen(), "%s: earlier screen content lost" % tag, t)
            check(FAREWELL not in t.screen(), "%s: %s printed the farewell line" % (tag, key), t)
            modes_restored(t, "%s %s" % (tag, key))
            # The machine is shut down as at any leaving: OSTREL_LASTDIR names the start-up directory.
            written = open(lastdir).read() if os.path.exists(lastdir) else None
            check(written == os.path.realpath(root) + "\n", "%s: %s left OSTREL_LASTDIR %r" % (tag, key, written), t)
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
        for name, width, height, status in SIZES:
            on_short_terminal(binary, root, name, width, height, status)
        repaint(binary, root)
        too_small(binary, root)
        colours(binary, root)
    except AssertionError as e:
        failures.append(str(e))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    tmuxlib.finish(failures)


if __name__ == "__main__":
    main()
