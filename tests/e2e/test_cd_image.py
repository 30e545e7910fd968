# SPDX-License-Identifier: MIT
"""The real binary on a CD image made with genisoimage: D: in OSTREL_DRIVES
is a CD Rom drive (L says so, R and W in the tree view are refused with the
CD Rom messages), --tree, --list and --drives show the image, which is the
same afterwards; a file with a virtual disk's magic that is none is refused
by name.  argv[1] is the build directory."""
import hashlib
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

TREE = [
    " <ROOT>",
    "  \u255f\u2500 DOCS",
    "  \u2551  \u2559\u2500 SUB",
    "  \u2559\u2500 TOOLS",
]


def make_image(root):
    src = os.path.join(root, "src")
    for d in ("DOCS/SUB", "TOOLS"):
        os.makedirs(os.path.join(src, d))
    for name, text in (("README.TXT", "hello"), ("HIDDEN.SYS", "x"), ("DOCS/SUB/DEEP.DAT", "deep")):
        with open(os.path.join(src, name), "w") as f:
            f.write(text)
    image = os.path.join(root, "tools.iso")
    subprocess.run(["genisoimage", "-quiet", "-J", "-V", "TOOLSCD", "-hidden", "HIDDEN.SYS", "-o", image, src],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    shutil.rmtree(src)
    return image


def listings(binary, root, image, failures):
    env = dict(os.environ, OSTREL_DRIVES="C=" + root, TZ="UTC")
    env.pop("OSTREL_LASTDIR", None)
    cases = [
        (["--tree", image], env, re.compile(r"^Directory Tree of Drive D:\n\n" + re.escape("\n".join(TREE)) + "\n$")),
        (["--list", image], env, re.compile(r"^Directory of D:\\:\n\n DOCS +dir .*\n TOOLS +dir .*\n"
                                            r" HIDDEN +\.SYS .* 1 +RH____\n README +\.TXT .* 5 +R_____\n"
                                            r" TOOLSCD .* ___L__\n$")),
        (["--drives"], dict(env, OSTREL_DRIVES="C=%s;D=%s" % (root, image)),
         re.compile(r"\nD:  CD Rom +ISO9660, label TOOLSCD: %s\n" % re.escape(os.path.realpath(image)))),
    ]
    for args, run_env, want in cases:
        p = subprocess.run([binary] + args, stdin=subprocess.DEVNULL, capture_output=True, env=run_env, cwd=root,
                           timeout=30)
        out = p.stdout.decode("utf-8", "replace")
        if p.returncode != 0 or not want.search(out):
            failures.append("%r: rc %d, stdout %r, stderr %r" % (args, p.returncode, out[:500], p.stderr[:200]))
    fake = os.path.join(root, "old disk.vhd")
    with open(fake, "wb") as f:
        f.write(b"conectix" + bytes(1000))
    p = subprocess.run([binary, "--tree", fake], stdin=subprocess.DEVNULL, capture_output=True, env=env, cwd=root,
                       timeout=30)
    said = p.stderr.decode("utf-8", "replace")
    if p.returncode != 1 or fake not in said or "a VHD virtual disk that cannot be read" not in said:
        failures.append("a VHD that is none: rc %d, stderr %r" % (p.returncode, said))


def screen_errors(binary, root, image, failures):
    tmux = tmuxlib.Tmux("cdimage")
    try:
        tmux.start(binary, env={"OSTREL_DRIVES": "C=%s;D=%s" % (root, image), "TZ": "UTC"}, cwd=root)
        tmux.wait_for("to continue")
        tmux.keys("Enter")
        tmux.wait_for("to select from list")
        tmuxlib.press(tmux, "L")
        row = tmuxlib.wait_row(tmux, 6, r"^ D:  location: ")
        if row.rstrip() != " D:  location: CD Rom":
            failures.append("L: row %r" % row)
        for _ in range(3):  # from A: past B: and C: to D:, whose tree Enter shows
            tmuxlib.press(tmux, "Down")
        tmux.keys("Enter")
        tmux.wait_for(TREE[-1])
        tmuxlib.wait_row(tmux, 2, r"^ D:\\")
        for key, text in (("W", "Can't write log to CD Rom drive!"), ("R", "Can't read log from CD Rom drive!")):
            tmux.keys(key)
            last = tmuxlib.wait_row(tmux, 25, re.escape(text))
            if not last.startswith(" ERR: " + text):
                failures.append("%s: error line %r" % (key, last))
            tmux.keys("Enter")
            tmux.wait_for("to select directory")
        tmux.leave()
    finally:
        tmux.stop()


def main():
    tmuxlib.need_tmux()
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    binary = os.path.join(build, "ostrel")
    if not shutil.which("genisoimage"):
        print("genisoimage missing: skipped")
        return 77
    root = tmuxlib.temp_dir("cdimage")
    failures = []
    try:
        image = make_image(root)
        before = hashlib.sha256(open(image, "rb").read()).hexdigest()
        listings(binary, root, image, failures)
        screen_errors(binary, root, image, failures)
        if hashlib.sha256(open(image, "rb").read()).hexdigest() != before:
            failures.append("the image changed")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    tmuxlib.finish(failures)


if __name__ == "__main__":
    sys.exit(main())
