# SPDX-License-Identifier: MIT
"""The real binary on a FAT floppy image made with mkfs.fat and mtools:
`ostrel --tree IMAGE`, `ostrel --list IMAGE` and an image in OSTREL_DRIVES
show the image's own short names, attributes and label, and the image is
the same afterwards.  argv[1] is the build directory."""
import hashlib
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402


def tool(env, *args):
    subprocess.run(list(args), check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)


def make_image(root, env):
    image = os.path.join(root, "dos.img")
    tool(env, "mkfs.fat", "-C", "-n", "TOOLDISK", image, "1440")
    src = os.path.join(root, "src.txt")
    with open(src, "w") as f:
        f.write("hello")
    tool(env, "mmd", "-i", image, "::UTILS", "::UTILS/OLD")
    tool(env, "mcopy", "-i", image, src, "::Second long name.txt")
    tool(env, "mcopy", "-i", image, src, "::Another long name.txt")
    tool(env, "mcopy", "-i", image, src, "::CONFIG.SYS")
    tool(env, "mattrib", "-i", image, "+h", "+r", "::CONFIG.SYS")
    return image


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    binary = os.path.join(build, "ostrel")
    if not shutil.which("mkfs.fat") or not shutil.which("mcopy"):
        print("mkfs.fat or mtools missing: skipped")
        return 77
    root = tmuxlib.temp_dir("diskimage")
    env = dict(os.environ, OSTREL_DRIVES="C=" + root, TZ="UTC", MTOOLS_SKIP_CHECK="1")
    env.pop("OSTREL_LASTDIR", None)
    failures = []
    try:
        image = make_image(root, env)
        before = hashlib.sha256(open(image, "rb").read()).hexdigest()
        cases = [
            (["--tree", image], env, re.compile(r"^Directory Tree of Drive A:\n\n <ROOT>\n.*UTILS\n.*OLD\n$")),
            # the short names mtools stored, the attribute bytes it set, the label
            (["--list", image], env, re.compile(r"^Directory of A:\\:\n\n UTILS +dir .*\n ANOTHE~1 +\.TXT .* 5 +_____A\n"
                                                r" CONFIG +\.SYS .* 5 +RH___A\n SECOND~1 +\.TXT .* 5 +_____A\n"
                                                r" TOOLDISK .* ___L__\n$")),
            (["--drives"], dict(env, OSTREL_DRIVES="C=%s;D=%s" % (root, image)),
             re.compile(r"\nD:  Local +FAT12, label TOOLDISK: %s\n" % re.escape(os.path.realpath(image)))),
            # A: alone: B: is the phantom of the floppy in A:
            (["--drives"], dict(env, OSTREL_DRIVES="C=%s;A=%s" % (root, image)),
             re.compile(r"^A:  Local +FAT12, label TOOLDISK: %s\nB:  Local +\(the phantom of A:\)\nC:  Local +%s\n"
                        % (re.escape(os.path.realpath(image)), re.escape(os.path.realpath(root))))),
        ]
        for args, run_env, want in cases:
            p = subprocess.run([binary] + args, stdin=subprocess.DEVNULL, capture_output=True, env=run_env,
                               cwd=root, timeout=30)
            out = p.stdout.decode("utf-8", "replace")
            if p.returncode != 0 or not want.search(out):
                failures.append("%r: rc %d, stdout %r, stderr %r" % (args, p.returncode, out[:500], p.stderr[:200]))
        if hashlib.sha256(open(image, "rb").read()).hexdigest() != before:
            failures.append("the image changed")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
