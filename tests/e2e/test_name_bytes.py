# SPDX-License-Identifier: MIT
"""Control bytes from data never reach a terminal: names of a planted tree
log (ESC sequences that clear the screen and set the window title, BEL, FF,
LF, CR, TAB, BS, DEL, 0x9B and U+009B) through --tree, byte for byte, and
every byte 0x01-0xFF of a log's names; host names with control characters
through --list; arguments and settings holding ESC, and settings of 100 KB,
in the error messages (escaped, bounded); --drives with host directories
whose names hold a line feed and ESC; and the full screen in tmux, whose
window title and screen a planted log leaves alone.
argv[1] is the build directory."""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

HOSTILE = [
    b"A\x1b[2J\x1b]0;T\x07",
    b"F\x0cF",
    b"L\nL\rC",
    b"D\x7f\x9b31m",
    b"T\tB\bZ",
    b"U\xc2\x9bX",
]
TREE_OUT = ("Directory Tree of Drive C:\n\n <ROOT>\n"
            "  \u255f\u2500 A\u2190[2J\u2190]0;T_\n"
            "  \u255f\u2500 F_F\n"
            "  \u255f\u2500 L_L_C\n"
            "  \u255f\u2500 D\u2302\u00a231m\n"
            "  \u255f\u2500 T_B_Z\n"
            "  \u2559\u2500 U\u252c\u00a2X\n").encode("utf-8")
# The root and the names as the screen shows them (the terminal draws
# cp437 glyphs).
SCREEN_ROWS = [line.decode("utf-8") for line in TREE_OUT.split(b"\n")[2:-1]]


def plant_log(root, names):
    data = b"{{log}}" + bytes([0]) + b"<ROOT>".ljust(13, b"\0")
    for name in names:
        data += bytes([1]) + name.ljust(13, b"\0")
    with open(os.path.join(root, "{{TREE}}.LOG"), "wb") as f:
        f.write(data)


def run(binary, args, env, cwd):
    return subprocess.run([binary] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env, cwd=cwd, timeout=60)


def control_bytes(data, allowed=b"\n"):
    """The C0 controls, DEL and UTF-8 C1 controls in data, other than allowed."""
    found = [bytes([b]) for b in data if (b < 0x20 or b == 0x7F) and bytes([b]) not in allowed]
    found += re.findall(rb"\xc2[\x80-\x9f]", data)
    return found


def check_clean_listing(binary, env, root, option, line_count, what, failures):
    """The listing has line_count lines and no control byte but its line feeds."""
    p = run(binary, [option], env, root)
    lines = p.stdout.split(b"\n")[:-1]
    if p.returncode != 0 or len(lines) != line_count or control_bytes(p.stdout):
        failures.append("%s %s: rc %d, %d lines, control bytes %r"
                        % (option, what, p.returncode, len(lines), control_bytes(p.stdout)))


def check_tree(binary, base_env, failures):
    root = tmuxlib.temp_dir("namebytes-tree")
    try:
        env = dict(base_env, OSTREL_DRIVES="C=" + root)
        plant_log(root, HOSTILE)
        p = run(binary, ["--tree"], env, root)
        if p.returncode != 0 or p.stdout != TREE_OUT:
            failures.append("--tree of a planted log: rc %d, stdout %r, wanted %r" % (p.returncode, p.stdout, TREE_OUT))
        every = [bytes(range(b, min(b + 12, 256))) for b in range(1, 256, 12)]
        plant_log(root, every)
        # the heading, a blank line, the root and a line per name
        check_clean_listing(binary, env, root, "--tree", len(every) + 3, "of a log with every byte", failures)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def check_list(binary, base_env, failures):
    root = tmuxlib.temp_dir("namebytes-list")
    names = [b"A\x1b[2JB", b"F\x0c", b"L\nM", b"\x7fDEL", b"T\tT", b"X\xc2\x9bY", b"\x9b.Z", b"E\x1b.\x07"]
    try:
        for name in names:
            os.mkdir(os.path.join(root.encode(), name))
        env = dict(base_env, OSTREL_DRIVES="C=" + root)
        check_clean_listing(binary, env, root, "--list", len(names) + 2, "of host names with controls", failures)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def check_messages(binary, base_env, failures):
    """Each case: (arguments, settings, the stderr's first line as a regular
    expression over the escaped text)."""
    root = tmuxlib.temp_dir("namebytes-msg")
    esc = "\x1b[2J\x1b]0;T\x07"
    shown = re.escape("\\033[2J\\033]0;T\\007")
    big = "x" * 100000
    cut = "x{60}\\.\\.\\.x{80}"
    cases = [
        (["--drives"], {"OSTREL_THREADS": esc}, r'ostrel: OSTREL_THREADS: not a number of threads: "%s" .*' % shown),
        (["--drives"], {"OSTREL_THREADS": big}, r'ostrel: OSTREL_THREADS: not a number of threads: "%s" .*' % cut),
        (["--drives"], {"OSTREL_HEAP_LIMIT": esc}, r'ostrel: OSTREL_HEAP_LIMIT: not a size: "%s" .*' % shown),
        (["--drives"], {"OSTREL_HEAP_LIMIT": big}, r'ostrel: OSTREL_HEAP_LIMIT: not a size: "%s" .*' % cut),
        (["--drives"], {"OSTREL_PRINTER_CHARSET": esc},
         r'ostrel: OSTREL_PRINTER_CHARSET: unknown character set "%s" .*' % shown),
        (["--drives"], {"OSTREL_PRINTER_CHARSET": big},
         r'ostrel: OSTREL_PRINTER_CHARSET: unknown character set "%s" .*' % cut),
        (["--drives"], {"OSTREL_DRIVES": "C=\x1b[2J\x07"},  # a ';' would end the entry
         r'ostrel: OSTREL_DRIVES: drive map entry "C=\\033\[2J\\007" needs an absolute host path'),
        (["--drives"], {"OSTREL_DRIVES": "C=/" + big + ":bogus"},
         r'ostrel: OSTREL_DRIVES: drive map entry "C=/x{57}\.\.\.x{74}:bogus" names an unknown kind "bogus" .*'),
        (["--list", esc], {}, r"ostrel: %s: No such file or directory" % shown),
        (["--list", "/" + big], {}, r"ostrel: /x{59}\.\.\.x{80}: File name too long"),
        (["--bogus" + esc], {}, r"ostrel: unknown option --bogus%s" % shown),
        (["a", esc], {}, r"ostrel: too many arguments: %s" % shown),
        (["--drives", esc], {}, r"ostrel: --drives takes no directory: %s" % shown),
    ]
    try:
        for args, settings, first_line in cases:
            env = dict(base_env, OSTREL_DRIVES="C=" + root)
            env.update(settings)
            p = run(binary, args, env, root)
            what = "%s %s" % ([a[:20] for a in args], {k: v[:20] for k, v in settings.items()})
            err = p.stderr.decode("utf-8", "replace")
            first = err.split("\n")[0]
            if p.returncode == 0 or re.fullmatch(first_line, first) is None:
                failures.append("%s: rc %d, stderr %r does not match %r" % (what, p.returncode, err[:300], first_line))
            if control_bytes(p.stderr) or len(first) > 400:
                failures.append("%s: %d characters, control bytes %r" % (what, len(first), control_bytes(p.stderr)))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def check_drives(binary, base_env, failures):
    root = tmuxlib.temp_dir("namebytes-drives")
    try:
        odd = os.path.join(root, "new\nline")
        esc = os.path.join(root, "esc\x1b[2J")
        os.mkdir(odd)
        os.mkdir(esc)
        env = dict(base_env, OSTREL_DRIVES="C=%s;D=%s" % (odd, esc))
        p = run(binary, ["--drives"], env, odd)
        real = os.path.realpath(root).replace("\\", "\\\\")
        wanted = ("A:  Local           (floppy drive, no disk)\n"
                  "B:  Local           (the phantom of A:)\n"
                  "C:  Local           %s/new\\012line\n"
                  "D:  Local           %s/esc\\033[2J\n" % (real, real)).encode()
        if p.returncode != 0 or p.stdout != wanted:
            failures.append("--drives: rc %d, stdout %r, wanted %r" % (p.returncode, p.stdout, wanted))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def check_screen(binary, failures):
    """The full screen in tmux: T shows the planted names as glyphs on their
    rows; the window title stays and nothing clears the screen."""
    root = tmuxlib.temp_dir("namebytes-screen")
    tmux = tmuxlib.Tmux("namebytes")
    try:
        plant_log(root, HOSTILE)
        tmux.start(binary, env={"OSTREL_DRIVES": "C=" + root, "TZ": "UTC"}, cwd=root)
        title = tmux._tmux("display-message", "-p", "-t", "0", "#{pane_title}").stdout
        tmux.wait_for("to continue")
        tmux.keys("Enter")
        tmux.wait_for("to select from list")
        tmux.keys("T")
        tmux.wait_for(SCREEN_ROWS[-1])
        rows = [line.rstrip() for line in tmux.lines()[2:2 + len(SCREEN_ROWS) + 1]]
        if rows != SCREEN_ROWS + [""]:
            failures.append("screen rows %r, wanted %r" % (rows, SCREEN_ROWS + [""]))
        if not tmux.lines()[0].startswith(" [Esc]  Log drive"):
            failures.append("the menu bar is gone:\n" + tmux.screen())
        now = tmux._tmux("display-message", "-p", "-t", "0", "#{pane_title}").stdout
        if now != title:
            failures.append("window title %r became %r" % (title, now))
        tmux.leave()
    except AssertionError as e:
        failures.append(str(e))
    finally:
        tmux.stop()
        shutil.rmtree(root, ignore_errors=True)


def check_term(binary, failures):
    """TERM holding ESC: refused with the value escaped, the screen kept."""
    tmux = tmuxlib.Tmux("namebytes-term")
    try:
        tmux.start("echo KEEP; TERM=\"$(printf 'x\\033[2J')\" %s" % tmuxlib.shlex_quote(binary))
        code = tmux.exit_code()
        screen = tmux.screen()
        if code != 1 or "KEEP" not in screen or "unknown terminal type (TERM=x\\033[2J)" not in screen:
            failures.append("TERM with ESC: exit code %d, screen:\n%s" % (code, screen))
    except AssertionError as e:
        failures.append(str(e))
    finally:
        tmux.stop()


def main():
    binary = tmuxlib.program_or_exit()
    env = dict(os.environ, TZ="UTC")
    for name in ("OSTREL_LASTDIR", "OSTREL_THREADS", "OSTREL_HEAP_LIMIT", "OSTREL_PRINTER_CHARSET"):
        env.pop(name, None)
    failures = []
    check_tree(binary, env, failures)
    check_list(binary, env, failures)
    check_messages(binary, env, failures)
    check_drives(binary, env, failures)
    check_screen(binary, failures)
    check_term(binary, failures)
    tmuxlib.finish(failures)


if __name__ == "__main__":
    main()
