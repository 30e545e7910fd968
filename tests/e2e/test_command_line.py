# SPDX-License-Identifier: MIT
"""The command line of the real binary, without a terminal: every option,
every bad form, its exit code and what goes to stdout and stderr.  Run with
stdin from /dev/null and output to pipes, as scripts use it; the modes that
need no terminal must work so, the full screen must refuse cleanly.
argv[1] is the build directory."""
import os
import re
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

USAGE = "usage: ostrel [DIR]"
# What follows the one line naming the problem of a wrong command line.
HINT = r"Try 'ostrel --help' for more information\.\n"


def make_fixture(root):
    os.makedirs(os.path.join(root, "ALPHA", "INNER"))
    os.makedirs(os.path.join(root, "BETA"))
    os.makedirs(os.path.join(root, "-dash"))
    with open(os.path.join(root, "NOTE.TXT"), "w") as f:
        f.write("hello")
    for path, _, files in os.walk(root):
        for name in files + [""]:
            os.utime(os.path.join(path, name), (1583073000, 1583073000))


def cases(root, version):
    long_dir = "x" * 5000
    deep = os.path.join(root, *(["DEEPNAME"] * 9))
    alpha = os.path.join(root, "ALPHA")
    tree_alpha = "Directory Tree of Drive D:\n\n <ROOT>\n  \u2559\u2500 INNER\n"
    tree_root = ("Directory Tree of Drive C:\n\n <ROOT>\n  \u255f\u2500 -DASH\n  \u255f\u2500 ALPHA\n"
                 "  \u2551  \u2559\u2500 INNER\n  \u255f\u2500 BETA\n  \u2559\u2500 DEEPNAME\n")
    # (arguments, exit code, stdout: exact text or a regular expression,
    #  stderr: a regular expression it must match in full)
    return [
        (["--help"], 0, re.compile(r"^usage: ostrel \[DIR\]\n.*--tree.*--list.*--drives.*Exit codes", re.S), r""),
        (["-h"], 0, re.compile(r"^usage: ostrel"), r""),
        (["--version"], 0, "ostrel %s\n" % version, r""),
        (["-V"], 0, "ostrel %s\n" % version, r""),
        (["--version", "--bogus"], 0, "ostrel %s\n" % version, r""),
        (["--version", "x"], 2, "", r"ostrel: --version takes no argument: x\n" + HINT),
        (["ALPHA", "-h"], 2, "", r"ostrel: --help takes no argument: ALPHA\n" + HINT),
        (["--drives"], 0, re.compile(r"^A:  Local +\(floppy drive, no disk\)\nB:  Local +\(the phantom of A:\)\n"
                                     r"C:  Local +%s\n$" % re.escape(os.path.realpath(root))), r""),
        (["--list"], 0, re.compile(r"^Directory of C:\\:\n\n -DASH +dir .*\n ALPHA +dir .*\n BETA +dir .*\n"
                                   r" DEEPNAME +dir .*\n NOTE +\.TXT +\d\d:\d\d [ap]m +\d\d-\d\d-\d\d +5 +_____A\n$"), r""),
        (["--list", "ALPHA"], 0, re.compile(r"^Directory of C:\\ALPHA\\:\n\n \\\.\. +dir .*\n INNER +dir .*\n$"), r""),
        (["--list", alpha], 0, re.compile(r"^Directory of C:\\ALPHA\\:\n"), r""),
        (["--tree", "ALPHA"], 0, tree_alpha, r""),
        (["--tree"], 0, re.compile("^" + re.escape(tree_root)), r""),
        (["--tree", "--", "-dash"], 0, "Directory Tree of Drive D:\n\n <ROOT>\n", r""),
        (["--", "--drives"], 1, "", r"ostrel: --drives: No such file or directory\n"),
        # bad forms: one line naming the problem, the hint, exit code 2
        (["--bogus"], 2, "", r"ostrel: unknown option --bogus\n" + HINT),
        (["-x"], 2, "", r"ostrel: unknown option -x\n" + HINT),
        (["--tree=x"], 2, "", r"ostrel: --tree takes no '=' value \(write: --tree DIR\)\n" + HINT),
        (["--help=x"], 2, "", r"ostrel: --help takes no '=' value\n" + HINT),
        (["--json=x", "--tree"], 2, "", r"ostrel: --json takes no '=' value\n" + HINT),
        ([""], 2, "", r"ostrel: an empty argument is not a directory\n" + HINT),
        (["--list", ""], 2, "", r"ostrel: an empty argument is not a directory\n" + HINT),
        (["ALPHA", "BETA"], 2, "", r"ostrel: too many arguments: BETA\n" + HINT),
        (["--drives", "ALPHA"], 2, "", r"ostrel: --drives takes no directory: ALPHA\n" + HINT),
        (["--tree", "--list"], 2, "", r"ostrel: --tree and --list cannot be combined\n" + HINT),
        (["--tree", "ALPHA", "BETA"], 2, "", r"ostrel: too many arguments: BETA\n" + HINT),
        (["-" + long_dir], 2, "", r"ostrel: unknown option -x{56}\.\.\.\n" + HINT),
        (["--json"], 2, "", r"ostrel: --json needs --tree or --list\n" + HINT),
        (["-0", "ALPHA"], 2, "", r"ostrel: --null needs --tree or --list\n" + HINT),
        (["--drives", "--host-names"], 2, "", r"ostrel: --host-names needs --tree or --list\n" + HINT),
        (["--tree", "--json", "-0"], 2, "", r"ostrel: --json and --null cannot be combined\n" + HINT),
        (["--list", "--host-names", "--json"], 2, "", r"ostrel: --host-names and --json cannot be combined\n" + HINT),
        # directories that cannot be used: a message, exit code 1
        # a file is taken for a disk image, and this one holds none
        (["NOTE.TXT"], 1, "", r"ostrel: NOTE.TXT: not a disk image that can be read: "
         r"no FAT file system and no partition table the library can read\n"),
        (["--list", "NOTE.TXT"], 1, "", r"ostrel: NOTE.TXT: not a disk image that can be read: "
         r"no FAT file system and no partition table the library can read\n"),
        (["--tree", "missing"], 1, "", r"ostrel: missing: No such file or directory\n"),
        (["-"], 1, "", r"ostrel: -: No such file or directory\n"),
        ([long_dir], 1, "", r"ostrel: x{60}\.\.\.x{80}: File name too long\n"),
        (["/"], 1, "", r"ostrel: the current directory is not on any drive: /\n"),
        # a DIR whose drive path would be too long gets a drive of its own
        (["--list", deep], 0, "Directory of D:\\:\n\n", r""),
        (["--list", "--json", deep], 0, re.compile(r'^\{"listing":"list","heading":"Directory of D:\\\\:","path":"D:\\\\",'
                                                  r'"host_name":"DEEPNAME","host_path":"%s","entries":\[\]\}\n$'
                                                  % re.escape(deep)), r""),
        (["--list", os.path.dirname(deep)], 0, re.compile(r"^Directory of C:\\(DEEPNAME\\){8}:\n\n \\\.\. .*\n DEEPNAME "), r""),
        (["ALPHA"], 1, "", r"ostrel: needs a terminal on standard input and output.*\n"),
        ([], 1, "", r"ostrel: needs a terminal on standard input and output.*\n"),
    ]


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    binary = os.path.join(build, "ostrel")
    version = None
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")) as f:
        version = re.search(r"project\(ostrel VERSION (\d+\.\d+\.\d+)", f.read()).group(1)
    root = tmuxlib.temp_dir("cmdline")
    make_fixture(root)
    os.makedirs(os.path.join(root, *(["DEEPNAME"] * 9)))
    env = dict(os.environ, OSTREL_DRIVES="C=" + root, TZ="UTC")
    env.pop("OSTREL_LASTDIR", None)
    failures = []
    try:
        for args, code, want_out, want_err in cases(root, version):
            p = subprocess.run([binary] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env, cwd=root, timeout=30)
            out = p.stdout.decode("utf-8", "replace")
            err = p.stderr.decode("utf-8", "replace")
            shown = " ".join(a if len(a) < 40 else a[:20] + "..." for a in args)
            if p.returncode != code:
                failures.append("%r: exit code %d, wanted %d (stderr %r)" % (shown, p.returncode, code, err[:200]))
            if isinstance(want_out, str) and out != want_out:
                failures.append("%r: stdout %r, wanted %r" % (shown, out[:300], want_out))
            if not isinstance(want_out, str) and not want_out.search(out):
                failures.append("%r: stdout %r does not match %r" % (shown, out[:300], want_out.pattern))
            if re.fullmatch(want_err, err) is None:
                failures.append("%r: stderr %r does not match %r" % (shown, err[:300], want_err))
            if "\f" in out or "\x1b" in out or "\x1b" in err:
                failures.append("%r: form feed or terminal escape in the output" % shown)
        # A directory without read permission (not testable as root).
        if os.geteuid() != 0:
            closed = os.path.join(root, "CLOSED")
            os.mkdir(closed)
            os.chmod(closed, 0)
            p = subprocess.run([binary, "--list", "CLOSED"], stdin=subprocess.DEVNULL, capture_output=True,
                               env=env, cwd=root, timeout=30)
            if p.returncode != 1 or b"Permission denied" not in p.stderr:
                failures.append("unreadable DIR: rc %d, stderr %r" % (p.returncode, p.stderr))
            os.chmod(closed, stat.S_IRWXU)
        # A tree log that holds no record is named a file of the wrong form.
        short = os.path.join(root, "SHORTLOG")
        os.mkdir(short)
        for content in (b"{{lo", b"{{log}}"):
            with open(os.path.join(short, "{{tree}}.log"), "wb") as f:
                f.write(content)
            p = subprocess.run([binary, "--tree"], stdin=subprocess.DEVNULL, capture_output=True,
                               env=dict(env, OSTREL_DRIVES="C=" + short), cwd=short, timeout=30)
            want = b"ostrel: Error reading tree log: Invalid format\n"
            if p.returncode != 1 or p.stderr != want:
                failures.append("log %r: rc %d, stderr %r" % (content, p.returncode, p.stderr))
        # A closed pipe on stdout is a failure, not a success.
        r, w = os.pipe()
        os.close(r)
        p = subprocess.run([binary, "--tree"], stdin=subprocess.DEVNULL, stdout=w, stderr=subprocess.PIPE,
                           env=env, cwd=root, timeout=30)
        os.close(w)
        if p.returncode == 0:
            failures.append("--tree into a closed pipe: exit code 0")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    tmuxlib.finish(failures)


if __name__ == "__main__":
    main()
