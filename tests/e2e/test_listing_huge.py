# SPDX-License-Identifier: MIT
"""--tree --json of the huge benchmark tree (200,000 directories, 1,000,000
files, made once by the build's make_fixtures in OSTREL_FIXTURES, else
/tmp/ostrel-fixtures, as for the benchmarks): piped to head -c 1000 it
ends as soon as head has gone, killed by SIGPIPE without a word (or, with
SIGPIPE ignored, with one line), and it takes no more memory than the
plain --tree (no copy of the tree or of the output): behaviour bounds with
generous slack, the figures printed.  argv[1] is the build directory."""
import fcntl
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

GONE_WITHIN = 2.0   # seconds from head's exit to ostrel's; at once is the goal
MEMORY_SLACK = 1.25  # of the plain --tree's peak, plus a little for the allocator
MEMORY_EXTRA_KB = 2048


def huge_fixture(build):
    fixtures = os.environ.get("OSTREL_FIXTURES") or "/tmp/ostrel-fixtures"
    os.makedirs(fixtures, exist_ok=True)
    huge = os.path.join(fixtures, "huge")
    with open(os.path.join(fixtures, ".huge.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # another test run may be making it
        if not os.path.isdir(huge):
            start = time.monotonic()
            subprocess.run([os.path.join(build, "make_fixtures"), fixtures, "huge"], check=True,
                           stdout=subprocess.DEVNULL)
            print("made %s in %.0f s" % (huge, time.monotonic() - start))
    return huge


def into_head(binary, huge, env, ignore_sigpipe):
    """The listing into head -c 1000: what head got, ostrel's exit code and
    stderr, and how long ostrel outlived head."""
    pre = (lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)) if ignore_sigpipe else None
    lister = subprocess.Popen([binary, "--tree", "--json", huge], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, preexec_fn=pre)
    head = subprocess.Popen(["head", "-c", "1000"], stdin=lister.stdout, stdout=subprocess.PIPE)
    lister.stdout.close()
    got = head.communicate(timeout=120)[0]
    gone = time.monotonic()
    err = lister.stderr.read()
    lister.wait(timeout=120)
    return got, lister.returncode, err, time.monotonic() - gone


def peak_kb(binary, args, env):
    """The smallest of two runs' peak resident memory, in KB."""
    peaks = []
    for _ in range(2):
        with open(os.devnull, "wb") as null:
            p = subprocess.Popen([binary] + args, stdin=subprocess.DEVNULL, stdout=null, env=env)
            _, status, usage = os.wait4(p.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            raise AssertionError("%s: exit status %d" % (args, os.waitstatus_to_exitcode(status)))
        peaks.append(usage.ru_maxrss)
    return min(peaks)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    binary = os.path.join(build, "ostrel")
    huge = huge_fixture(build)
    env = dict(os.environ, TZ="UTC")
    for key in ("OSTREL_LASTDIR", "OSTREL_DRIVES"):
        env.pop(key, None)
    failures = []
    # (SIGPIPE ignored, the exit code, stderr)
    for ignored, want_code, want_err in ((False, -signal.SIGPIPE, b""),
                                         (True, 1, b"ostrel: cannot write the output\n")):
        got, code, err, after = into_head(binary, huge, env, ignored)
        print("SIGPIPE %s: ostrel ended %.3f s after head" % ("ignored" if ignored else "default", after))
        if len(got) != 1000 or not got.startswith(b'{"listing":"tree"'):
            failures.append("head got %d bytes: %r" % (len(got), got[:80]))
        if (code, err) != (want_code, want_err):
            failures.append("SIGPIPE ignored %s: exit code %d, stderr %r, wanted %d and %r"
                            % (ignored, code, err[:300], want_code, want_err))
        if after > GONE_WITHIN:
            failures.append("ostrel went on %.1f s after head had gone" % after)
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        sanitized = "OSTREL_SANITIZE:BOOL=ON" in f.read()
    if sanitized:
        print("memory not compared: the sanitizer's allocator keeps what is freed")
    else:
        plain = peak_kb(binary, ["--tree", huge], env)
        as_json = peak_kb(binary, ["--tree", "--json", huge], env)
        print("peak memory: --tree %d KB, --tree --json %d KB (%.2f times)" % (plain, as_json, as_json / plain))
        if as_json > plain * MEMORY_SLACK + MEMORY_EXTRA_KB:
            failures.append("--tree --json took %d KB, the plain --tree %d KB" % (as_json, plain))
    tmuxlib.finish(failures)


if __name__ == "__main__":
    main()
