# SPDX-License-Identifier: MIT
"""make install as a user runs it, into a DESTDIR: the program, the man
page, libostrel.a with <ostrel/ostrel.h>, <ostrel/disk.h>, <ostrel/error_codes.h>
and <ostrel/machine_setup.h>, ostrel.pc and
the CMake package; then the example in examples/ built against that copy
twice, through pkg-config and through find_package(ostrel), and run on a
fixture drive.  argv: BUILD_DIR SOURCE_DIR."""
import os
import shutil
import subprocess
import sys
import tempfile

PREFIX = "/usr/local"
WANT_TREE = "<ROOT>\n \u255f\u2500 ALPHA\n \u2551  \u2559\u2500 INNER\n \u2559\u2500 BETA\n"


def run(args, **kw):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240, **kw)
    if p.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (" ".join(args), p.returncode, p.stdout))
    return p.stdout


def main():
    build, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="ostrel-install-")
    failures = []
    try:
        dest = os.path.join(work, "dest")
        env = dict(os.environ, DESTDIR=dest)
        run(["cmake", "--install", build, "--prefix", PREFIX], env=env)
        top = dest + PREFIX
        found = set()
        for path, _, files in os.walk(top):
            for name in files:
                found.add(os.path.relpath(os.path.join(path, name), top))
        libdir = next((os.path.dirname(f) for f in found if f.endswith("libostrel.a")), None)
        wanted = ["bin/ostrel", "share/man/man1/ostrel.1", "include/ostrel/ostrel.h", "include/ostrel/disk.h",
                  "include/ostrel/error_codes.h", "include/ostrel/machine_setup.h"]
        if libdir is None:
            failures.append("libostrel.a not installed; installed: %s" % sorted(found))
        else:
            wanted += [libdir + "/pkgconfig/ostrel.pc", libdir + "/cmake/ostrel/ostrelConfig.cmake",
                       libdir + "/cmake/ostrel/ostrelConfigVersion.cmake"]
        for w in wanted:
            if w not in found:
                failures.append("not installed: %s" % w)
        if any(not f.startswith(("bin/", "share/", "include/", (libdir or "lib") + "/")) for f in found):
            failures.append("installed outside the usual places: %s" % sorted(found))
        if failures:
            raise AssertionError("install incomplete")
        version = run([os.path.join(top, "bin/ostrel"), "--version"]).strip()
        with open(os.path.join(top, "share/man/man1/ostrel.1")) as f:
            man_head = next((line for line in f if line.startswith(".TH ")), "")
        if '"%s"' % version not in man_head:
            failures.append("man page header %r does not name %s" % (man_head, version))

        drive = os.path.join(work, "drive")
        os.makedirs(os.path.join(drive, "ALPHA", "INNER"))
        os.makedirs(os.path.join(drive, "BETA"))
        run_env = dict(os.environ, OSTREL_DRIVES="C=" + drive)

        # pkg-config: the .pc file finds its prefix from where it lies.
        pc_env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(top, libdir, "pkgconfig"))
        flags = run(["pkg-config", "--cflags", "--libs", "ostrel"], env=pc_env).split()
        pc_version = run(["pkg-config", "--modversion", "ostrel"], env=pc_env).strip()
        if "ostrel " + pc_version != version:
            failures.append("pkg-config version %s, program says %s" % (pc_version, version))
        exe = os.path.join(work, "print_tree_pc")
        run(["c++", "-o", exe, os.path.join(source, "examples", "print_tree.cpp")] + flags)
        out = run([exe, "C"], env=run_env, cwd=drive)
        if out != WANT_TREE:
            failures.append("pkg-config build printed %r, wanted %r" % (out, WANT_TREE))

        # CMake: find_package(ostrel) gives ostrel::ostrel.
        cm_build = os.path.join(work, "cmake-build")
        run(["cmake", "-S", os.path.join(source, "examples"), "-B", cm_build, "-G", "Ninja",
             "-DCMAKE_PREFIX_PATH=" + top])
        run(["cmake", "--build", cm_build])
        out = run([os.path.join(cm_build, "print_tree")], env=run_env, cwd=drive)
        if out != WANT_TREE:
            failures.append("CMake build printed %r, wanted %r" % (out, WANT_TREE))
    except AssertionError as e:
        failures.append(str(e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    if failures:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
