# SPDX-License-Identifier: MIT
"""What the package tests share: a command run to its end for its output,
a scratch directory removed afterwards, and the report of the failures
(each on a FAIL line, exit 1 when there is one)."""
import contextlib
import shutil
import subprocess
import sys
import tempfile


def run(args, expect=0, timeout=240, **kw):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout, **kw)
    if p.returncode != expect:
        raise AssertionError("%s gave %d, wanted %d:\n%s" % (" ".join(args), p.returncode, expect, p.stdout))
    return p.stdout


@contextlib.contextmanager
def scratch(prefix):
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        yield work
    finally:
        shutil.rmtree(work, ignore_errors=True)


def finish(failures, ok="ok"):
    for f in failures:
        print("FAIL: " + f)
    if failures:
        sys.exit(1)
    print(ok)
