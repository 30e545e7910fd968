# SPDX-License-Identifier: MIT
"""A tree deeper than the screen is wide, in a private tmux at 80x25: a
chain of 60 directories below the first of four children of the root, so
lines run past column 80 and past 160.  After every cursor key (Down, Up,
PgDn, PgUp, End, Home, Left, Right) each list row shows its node's line as
it goes on at column 1 of its own row over its own beginning, in yellow on
blue, and the highlighted row the same characters on black.  Each node's
row is also compared highlighted with the same row drawn plain.  Rows are
read with their colours (capture-pane -e -N).  The printout (P) holds every
line whole.  argv[1] is the build
directory; exit 0 on success, 1 with the reasons."""
import os
import re
import shlex
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

DEPTH = 60
NAMES = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"   # one letter a level: the path stays short
LONG_NAMES = {53: "LEVEL53", 54: "LEVEL54"}     # lines past 160 columns
PREFIX_COLUMNS = 52                             # a deeper node's prefix keeps its rightmost 52
SIBLINGS = ["S1", "S2", "S3"]
LIST_TOP, LIST_BOTTOM = 3, 24
BLUE, BLACK, YELLOW = "44", "40", "93"
SGR = re.compile(r"\x1b\[([0-9;]*)m")


def make_fixture(root):
    chain = [LONG_NAMES.get(k + 1, NAMES[k % len(NAMES)]) for k in range(DEPTH)]
    os.makedirs(os.path.join(root, *chain))
    for s in SIBLINGS:
        os.makedirs(os.path.join(root, s))
    return chain


def expected_lines(chain):
    """Each node's whole line, in list order, as the tree draws it: the
    chain's first node has siblings after it, so a double bar stands at
    column 3 of every line below it, down to level 52."""
    lines = [" <ROOT>", "  \u255f\u2500 " + chain[0]]
    for level in range(2, DEPTH + 1):
        columns = [" \u2551 "] + ["   "] * (level - 2) + [" \u2559\u2500"]
        lines.append(" " + "".join(columns[-PREFIX_COLUMNS:]) + " " + chain[level - 1])
    for i, s in enumerate(SIBLINGS):
        lines.append("  " + ("\u2559" if i == len(SIBLINGS) - 1 else "\u255f") + "\u2500 " + s)
    return lines


def folded(line):
    """The 80 columns a row shows of a line that goes on at column 1 of the
    same row: each character over the one 80 before it."""
    row = [" "] * 80
    for i, ch in enumerate(line):
        row[i % 80] = ch
    return "".join(row)


def apply_sgr(params, style):
    codes = [int(c) if c else 0 for c in params.split(";")] if params else [0]
    fg, bg = style
    i = 0
    while i < len(codes):
        c = codes[i]
        if c == 0:
            fg, bg = None, None
        elif 30 <= c <= 37 or 90 <= c <= 97:
            fg = str(c)
        elif c == 39:
            fg = None
        elif 40 <= c <= 47 or 100 <= c <= 107:
            bg = str(c)
        elif c == 49:
            bg = None
        elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
            value = "5;%d" % codes[i + 2]
            fg, bg = (value, bg) if c == 38 else (fg, value)
            i += 2
        i += 1
    return fg, bg


def cells(t):
    """The screen as rows of (character, (foreground, background))."""
    text = t._tmux("capture-pane", "-p", "-e", "-N", "-t", "0").stdout
    rows = []
    style = (None, None)
    for line in text.split("\n")[:25]:
        row = []
        at = 0
        for m in SGR.finditer(line):
            row += [(ch, style) for ch in line[at:m.start()]]
            style = apply_sgr(m.group(1), style)
            at = m.end()
        row += [(ch, style) for ch in line[at:]]
        rows.append(row)
    return rows


def judge(screen, lines):
    """(problem or None, {node index: (text, highlighted)}) for one screen."""
    if len(screen) < LIST_BOTTOM:
        return "only %d rows" % len(screen), {}
    texts = ["".join(ch for ch, _ in screen[r - 1]) for r in range(LIST_TOP, LIST_BOTTOM + 1)]
    wanted = [folded(line) for line in lines]
    page = len(texts)
    tops = [top for top in range(len(lines) - page + 1) if wanted[top:top + page] == texts]
    if len(tops) != 1:
        return "the list rows are no page of the tree:\n%s" % "\n".join(texts), {}
    seen = {}
    highlighted = []
    for i in range(page):
        styles = {style for _, style in screen[LIST_TOP - 1 + i]}
        if len(screen[LIST_TOP - 1 + i]) != 80 or len(styles) != 1:
            return "row %d is not 80 cells in one colour: %r" % (LIST_TOP + i, styles), {}
        fg, bg = styles.pop()
        if fg != YELLOW or bg not in (BLUE, BLACK):
            return "row %d in colours %s/%s" % (LIST_TOP + i, fg, bg), {}
        if bg == BLACK:
            highlighted.append(LIST_TOP + i)
        seen[tops[0] + i] = (texts[i], bg == BLACK)
    if len(highlighted) != 1:
        return "highlighted rows: %r" % highlighted, {}
    return None, seen


def printed(path):
    try:
        with open(path, encoding="utf-8", newline="") as f:
            return f.read()
    except OSError:
        return ""


def main():
    binary = tmuxlib.program_or_exit()
    root = tmuxlib.temp_dir("deep")
    lines = expected_lines(make_fixture(root))
    printer = root + ".printed"
    assert max(len(line) for line in lines) > 160 and sum(len(line) > 80 for line in lines) > 30
    failures = []
    plain, lit = {}, {}
    keys = (["Down"] * (len(lines) - 1) + ["Up"] * 30 + ["PageUp", "PageDown", "Home", "End"] +
            ["Left"] + ["Right"] * 58 + ["Left"] * 10 + ["PageDown", "PageUp", "Up", "End"])
    t = tmuxlib.Tmux("deep")
    try:
        env = {"OSTREL_DRIVES": "C=" + root, "OSTREL_PRINTER": printer, "LC_ALL": "C.UTF-8"}
        # The colours read below are those of this type (tmux names its own).
        t.start("TERM=tmux-256color " + shlex.quote(binary), env=env, cwd=root)
        t.wait_for("Press \u25c4\u2500\u2518 to continue")
        t.keys("Enter")
        t.wait_gone("Press \u25c4\u2500\u2518 to continue")
        t.keys("t")
        t.wait_for("select directory")
        for n, key in enumerate(["(start)"] + keys):
            if n > 0:
                tmuxlib.press(t, key)
            deadline = time.time() + 5
            while True:
                problem, seen = judge(cells(t), lines)
                if problem is None or time.time() > deadline:
                    break
                time.sleep(0.05)
            if problem is not None:
                failures.append("after key %d (%s): %s" % (n, key, problem))
                break
            for node, (text, highlighted) in seen.items():
                (lit if highlighted else plain)[node] = text
        both = sorted(set(lit) & set(plain))
        for node in both:
            if lit[node] != plain[node]:
                failures.append("node %d highlighted %r, plain %r" % (node, lit[node], plain[node]))
        if not failures and len(lit) < len(lines) - 1:
            failures.append("only %d of %d nodes were highlighted" % (len(lit), len(lines)))
        print("%d keys, %d nodes seen highlighted and plain" % (len(keys), len(both)))
        # The printout keeps every line whole.
        t.keys("p")
        t.wait_for("(Y/N)?")
        t.keys("n")
        want = "Directory Tree of Drive C:\n\n" + "".join(line + "\n" for line in lines) + "\f"
        deadline = time.time() + 10
        while printed(printer) != want and time.time() < deadline:
            time.sleep(0.05)
        if printed(printer) != want:
            failures.append("the printout is not the tree's whole lines: %r" % printed(printer)[:400])
        t.leave()
    except AssertionError as e:
        failures.append(str(e))
    finally:
        t.stop()
        shutil.rmtree(root, ignore_errors=True)
        if os.path.exists(printer):
            os.remove(printer)
    tmuxlib.finish(failures, "deep tree rows: all as drawn plain")
    return 0


if __name__ == "__main__":
    sys.exit(main())
