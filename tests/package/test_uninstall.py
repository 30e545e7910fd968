# SPDX-License-Identifier: MIT
"""make install and make uninstall from this build: the install (the
script make install runs once it has built; make install itself would
configure the build directory again under the running tests) puts the
program stripped and the completions where each shell looks, and
make uninstall removes exactly that: an empty prefix is empty again, a
prefix with other files keeps them and its directories, a DESTDIR made for
the install goes, a second install changes nothing of that, and with
nothing installed uninstall fails and removes nothing.
argv: BUILD_DIR SOURCE_DIR."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package_support import finish, run, scratch  # noqa: E402

SHELL_PLACES = ["share/bash-completion/completions/ostrel", "share/zsh/site-functions/_ostrel",
                "share/fish/vendor_completions.d/ostrel.fish"]


def state(top):
    """Every entry below top (directories with a slash), sorted."""
    if not os.path.exists(top):
        return None
    rows = []
    for path, dirs, files in os.walk(top):
        rows += [os.path.relpath(os.path.join(path, d), top) + "/" for d in dirs]
        rows += [os.path.relpath(os.path.join(path, f), top) for f in files]
    return sorted(rows)


class Installer:
    def __init__(self, build, source):
        self.build, self.source = build, source

    def install(self, prefix, destdir=""):
        run([os.path.join(self.source, "scripts", "install.sh"), "install", self.build, prefix, destdir])

    def uninstall(self, prefix, destdir="", expect=0):
        return run(["make", "-s", "-C", self.source, "uninstall", "BUILD=" + self.build, "PREFIX=" + prefix,
                    "DESTDIR=" + destdir], expect=expect)


def check_installed(top, failures):
    found = state(top)
    for want in ["bin/ostrel", "share/man/man1/ostrel.1"] + SHELL_PLACES:
        if want not in found:
            failures.append("not installed: %s" % want)
    sections = run(["readelf", "-S", "-W", os.path.join(top, "bin", "ostrel")])
    if ".symtab" in sections or ".debug_info" in sections:
        failures.append("bin/ostrel is not stripped")


def empty_prefix(inst, work, failures):
    prefix = os.path.join(work, "empty")
    os.makedirs(prefix)
    inst.install(prefix)
    check_installed(prefix, failures)
    first = state(prefix)
    inst.install(prefix)
    if state(prefix) != first:
        failures.append("a second install changed what is installed")
    inst.uninstall(prefix)
    if state(prefix) != []:
        failures.append("the empty prefix holds after uninstall: %s" % state(prefix))


def prefix_with_others(inst, work, failures):
    prefix = os.path.join(work, "shared")
    for d in ["bin", "lib", "share/man/man1", "share/bash-completion/completions"]:
        os.makedirs(os.path.join(prefix, d))
    for f in ["bin/other", "share/man/man1/other.1", "share/bash-completion/completions/other"]:
        with open(os.path.join(prefix, f), "w") as out:
            out.write("not ours\n")
    before = state(prefix)
    inst.install(prefix)
    with open(os.path.join(prefix, "include", "ostrel", "local.h"), "w") as out:
        out.write("/* put here after the install */\n")
    said = inst.uninstall(prefix)
    after = state(prefix)
    wanted = sorted(before + ["include/", "include/ostrel/", "include/ostrel/local.h"])
    if after != wanted:
        failures.append("a prefix with other files: %s after uninstall, wanted %s" % (after, wanted))
    if "kept" not in said:
        failures.append("uninstall did not say it kept include/ostrel/: %r" % said)


def staged(inst, work, failures):
    destdir = os.path.join(work, "stage", "root")
    inst.install("/usr/local", destdir)
    check_installed(destdir + "/usr/local", failures)
    inst.uninstall("/usr/local", destdir)
    if state(os.path.join(work, "stage")) is not None:
        failures.append("the DESTDIR made for the install is left: %s" % state(os.path.join(work, "stage")))
    before = state(work)
    said = inst.uninstall("/usr/local", destdir, expect=2)
    if "no install manifest" not in said or state(work) != before:
        failures.append("uninstall with nothing installed: %r" % said)


def main():
    inst = Installer(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    failures = []
    with scratch("ostrel-uninstall-") as work:
        for case in (empty_prefix, prefix_with_others, staged):
            try:
                case(inst, work, failures)
            except AssertionError as e:
                failures.append("%s: %s" % (case.__name__, e))
    finish(failures)


if __name__ == "__main__":
    main()
