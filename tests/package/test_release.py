# SPDX-License-Identifier: MIT
"""What a release states about itself: the version is written once, as
CMake's project(VERSION); the top entries of CHANGELOG.md and
debian/changelog and the program's --version name that one, and no other
file of the tree names it; the licence is MIT in LICENSE and in the Debian
copyright file, and every source file's first comment line is its SPDX
line (scripts/spdx.sh --check), which scripts/spdx.sh adds where it is
missing, in each file's comment form, after a first line that must stay
first, and to nothing else.  argv: BUILD_DIR SOURCE_DIR."""
import os
import re
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package_support import finish, scratch  # noqa: E402

# The files that may name the version: where it is set, and the two change logs.
VERSION_PLACES = {"CMakeLists.txt", "CHANGELOG.md", os.path.join("debian", "changelog")}


def read(source, name):
    with open(os.path.join(source, name), encoding="utf-8") as f:
        return f.read()


def tree_files(source):
    """The files of the tree: not git's, not build directories, not tarballs."""
    for path, dirs, files in os.walk(source):
        if path == source:
            dirs[:] = [d for d in dirs if d != ".git" and not d.startswith("build")]
            files = [f for f in files if not f.endswith(".tar.gz")]
        for name in files:
            yield os.path.relpath(os.path.join(path, name), source)


def version_checks(build, source, failures):
    m = re.search(r"^project\(ostrel VERSION (\d+\.\d+\.\d+)\b", read(source, "CMakeLists.txt"), re.M)
    if not m:
        failures.append("no project(ostrel VERSION X.Y.Z) in CMakeLists.txt")
        return
    version = m.group(1)
    heads = re.findall(r"^## (\S+)", read(source, "CHANGELOG.md"), re.M)
    if not heads or heads[0] != version:
        failures.append("CHANGELOG.md's top entry is %s, not %s" % (heads[:1], version))
    first = read(source, "debian/changelog").splitlines()[0]
    if not first.startswith("ostrel (%s) " % version):
        failures.append("debian/changelog's top entry is %r, not %s" % (first, version))
    said = subprocess.run([os.path.join(build, "ostrel"), "--version"], stdout=subprocess.PIPE, text=True).stdout
    if said != "ostrel %s\n" % version:
        failures.append("ostrel --version says %r" % said)
    written = re.compile(r"(?<![\d.])%s(?![\d])" % re.escape(version))
    for name in tree_files(source):
        if name in VERSION_PLACES:
            continue
        try:
            text = read(source, name)
        except (UnicodeDecodeError, OSError):
            continue
        if written.search(text):
            failures.append("%s names the version %s (set it in CMakeLists.txt only)" % (name, version))


def licence_checks(source, failures):
    if not read(source, "LICENSE").startswith("MIT License\n"):
        failures.append("LICENSE is not the MIT licence")
    if not re.search(r"^Files: \*\nCopyright: .+\nLicense: Expat$", read(source, "debian/copyright"), re.M):
        failures.append("debian/copyright does not give every file the MIT (Expat) licence")


LINE = "SPDX-License-Identifier: MIT"
# (path, content before, content after scripts/spdx.sh; None: unchanged)
SPDX_CASES = [
    ("lib/a.cpp", "/* a */\nint x;\n", "// %s\n/* a */\nint x;\n" % LINE),
    ("lib/b.h", "int y;", "// %s\nint y;" % LINE),
    ("scripts/s.sh", "#!/bin/sh\necho hi\n", "#!/bin/sh\n# %s\necho hi\n" % LINE),
    ("tests/t.py", '"""Doc."""\n', '# %s\n"""Doc."""\n' % LINE),
    ("completions/_ostrel", "#compdef ostrel\n_arguments\n", "#compdef ostrel\n# %s\n_arguments\n" % LINE),
    ("man/x.1.in", ".TH X 1\n", '.\\" %s\n.TH X 1\n' % LINE),
    ("CMakeLists.txt", "project(x)\n", "# %s\nproject(x)\n" % LINE),
    ("lib/done.cpp", "// %s\nint z;\n" % LINE, None),
    ("README.md", "# Title\n", None),
    ("tests/e2e/golden/intro.txt", "screen\n", None),
    ("fuzz/corpus/fuzz_x/seed.py", "data\n", None),
    ("build/gen.cpp", "int g;\n", None),
    ("elsewhere/CMakeCache.txt", "", None),
    ("elsewhere/gen.cpp", "int g;\n", None),
]


def spdx(source, *args):
    return subprocess.run([os.path.join(source, "scripts", "spdx.sh")] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=120)


def spdx_checks(source, failures):
    tree = spdx(source, "--check", source)
    if tree.returncode != 0:
        failures.append("source files without the SPDX line (run scripts/spdx.sh):\n" + tree.stdout)
    with scratch("ostrel-spdx-") as work:
        for name, before, _ in SPDX_CASES:
            os.makedirs(os.path.dirname(os.path.join(work, name)) or work, exist_ok=True)
            with open(os.path.join(work, name), "w") as f:
                f.write(before)
        os.chmod(os.path.join(work, "scripts/s.sh"), 0o755)
        lacking = sorted(n for n, _, after in SPDX_CASES if after is not None)
        said = spdx(source, "--check", work)
        named = sorted(line.rsplit(": ", 1)[-1] for line in said.stdout.splitlines() if line.startswith("no "))
        if said.returncode != 1 or named != lacking:
            failures.append("spdx.sh --check named %s (exit %d), wanted %s" % (named, said.returncode, lacking))
        spdx(source, work)
        second = spdx(source, work)
        for name, before, after in SPDX_CASES:
            with open(os.path.join(work, name)) as f:
                got = f.read()
            if got != (before if after is None else after):
                failures.append("spdx.sh made %s %r" % (name, got))
        if not os.stat(os.path.join(work, "scripts/s.sh")).st_mode & stat.S_IXUSR:
            failures.append("spdx.sh lost the executable mode of a script")
        if second.stdout or spdx(source, "--check", work).returncode != 0:
            failures.append("spdx.sh a second time: %r" % second.stdout)


def main():
    build, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = []
    version_checks(build, source, failures)
    licence_checks(source, failures)
    spdx_checks(source, failures)
    finish(failures)


if __name__ == "__main__":
    main()
