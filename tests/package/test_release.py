"""What a release states about itself: the version is written once, as
CMake's project(VERSION); the top entries of CHANGELOG.md and
debian/changelog and the program's --version name that one, and no other
file of the tree names it; the licence is MIT in LICENSE and in the Debian
copyright file.  argv: BUILD_DIR SOURCE_DIR."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package_support import finish  # noqa: E402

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


def main():
    build, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = []
    version_checks(build, source, failures)
    licence_checks(source, failures)
    finish(failures)


if __name__ == "__main__":
    main()
