# SPDX-License-Identifier: MIT
"""The full screen started in a DIR whose drive path would be longer than
79 characters: DIR gets a drive of its own (the next free letter, as
--tree DIR gives it) instead of a refusal; a DIR whose path fits stays on
its drive.  Leaving with O writes DIR itself to OSTREL_LASTDIR.  In a
private tmux at 80x25.  argv[1] is the build directory."""
import os
import shlex
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import wait_row  # noqa: E402

ENTER_ARROW = "\u25c4\u2500\u2518"


def main():
    tmuxlib.need_tmux()
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    binary = os.path.join(build, "ostrel")
    root = tmuxlib.temp_dir("longstart")
    deep = os.path.join(root, *(["DEEPNAME"] * 9))  # C:\ and nine of them: 83 characters
    os.makedirs(os.path.join(deep, "INSIDE"))
    os.makedirs(os.path.join(root, "SHORT", "INSIDE"))
    failures = []
    # (DIR, the path line, the entry on the first list row)
    cases = [(deep, r"^ D:\\ *$", r"^ INSIDE +dir "),
             (os.path.dirname(deep), r"^ C:\\(DEEPNAME\\){7}DEEPNAME *$", r"^ \\\.\. +dir "),
             (os.path.join(root, "SHORT"), r"^ C:\\SHORT *$", r"^ \\\.\. +dir ")]
    try:
        for n, (start, path_line, first_row) in enumerate(cases):
            lastdir = os.path.join(root, "lastdir%d" % n)
            t = tmuxlib.Tmux("longstart%d" % n)
            env = {"OSTREL_DRIVES": "C=" + root, "OSTREL_LASTDIR": lastdir, "HOME": root}
            try:
                t.start("%s %s" % (shlex.quote(binary), shlex.quote(start)), env=env, cwd=root)
                t.wait_for("Press %s to continue" % ENTER_ARROW)
                t.keys("Enter")
                wait_row(t, 2, path_line)
                wait_row(t, 3, first_row)
                t.leave()
                with open(lastdir) as f:
                    written = f.read().rstrip("\n")
                if written != os.path.realpath(start):
                    failures.append("%s: OSTREL_LASTDIR got %r" % (start[-30:], written))
            except AssertionError as e:
                failures.append("%s: %s" % (start[-30:], e))
            finally:
                t.stop()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    tmuxlib.finish(failures)


if __name__ == "__main__":
    main()
