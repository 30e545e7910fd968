# SPDX-License-Identifier: MIT
"""The shared libraries the program loads at its start.  A build that
linked The Sleuth Kit's static archive (OSTREL_TSK_ARCHIVE, found to link
at configure time) must load none of the libraries of the two image
formats it leaves out, nor what they bring (HTTP, TLS, Kerberos, LDAP):
they were most of every start.  Either way it loads libvhdi and libvmdk,
which read virtual disks.  argv: BUILD_DIR SOURCE_DIR."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package_support import finish, run  # noqa: E402

LEFT_OUT = ("libafflib", "libewf", "libcurl", "libgnutls", "libssl", "libkrb5", "libldap", "libtsk")
NEEDED = ("libvhdi", "libvmdk")


def archive_linked(build):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        return re.search(r"^OSTREL_TSK_ARCHIVE_LINKS:INTERNAL=(1|TRUE|ON)$", f.read(), re.M) is not None


def main():
    build = sys.argv[1]
    loaded = [line.split()[0] for line in run(["ldd", os.path.join(build, "ostrel")]).splitlines() if line.strip()]
    failures = ["ostrel loads no %s" % n for n in NEEDED if not any(lib.startswith(n + ".") for lib in loaded)]
    if not archive_linked(build):
        print("the shared libtsk is linked (no static archive that links): %d libraries" % len(loaded))
        if not any(lib.startswith("libtsk.") for lib in loaded):
            failures.append("ostrel loads no libtsk, and this build did not link its archive")
        finish(failures)
        return
    print("ostrel loads %d shared libraries: %s" % (len(loaded), " ".join(loaded)))
    failures += ["ostrel loads %s" % lib for lib in loaded if lib.startswith(LEFT_OUT)]
    finish(failures)


if __name__ == "__main__":
    main()
