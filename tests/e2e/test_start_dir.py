# SPDX-License-Identifier: MIT
"""Where the real binary starts: in a directory that a co-user keeps
renaming (a directory above it, or the directory named as DIR's parent),
every --tree run finds the drive; a removed cwd and a drive root the user
cannot enter are named so, and --drives lists the drives from any cwd.  Without a terminal.  argv[1] is the build
directory; needs root to act as the co-user (else skipped, exit 77)."""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

CO_USER = 65534
RUNS = 150  # per form; before the fix about a third of them failed


def as_co_user():
    os.setgroups([])
    os.setresgid(CO_USER, CO_USER, CO_USER)
    os.setresuid(CO_USER, CO_USER, CO_USER)


def start_renamer(root):
    """A co-user process that renames root/A to root/A2 and back until
    killed."""
    loop = "while :; do mv A A2; mv A2 A; done"
    return subprocess.Popen(["sh", "-c", loop], cwd=root, preexec_fn=as_co_user, stderr=subprocess.DEVNULL)


def run_inside(binary, root, args, env):
    """One run with its cwd in root/A/B/C or root/A2/B/C, whichever is
    there when the shell changes to it."""
    script = 'cd "$1/A/B/C" 2>/dev/null || cd "$1/A2/B/C" || exit 99; shift; exec "$@"'
    return subprocess.run(["sh", "-c", script, "sh", root, binary] + args, stdin=subprocess.DEVNULL,
                          capture_output=True, env=env, timeout=30)


def moving_cwd(binary, root, env, failures):
    os.makedirs(os.path.join(root, "A", "B", "C"))
    os.makedirs(os.path.join(root, "X"))
    for path, dirs, _ in os.walk(root):
        os.chown(path, CO_USER, CO_USER)
    renamer = start_renamer(root)
    try:
        time.sleep(0.2)
        for args in (["--tree"], ["--tree", "."], ["--tree", ".."]):
            failed, counted, moved, start = {}, 0, 0, time.monotonic()
            for _ in range(RUNS):
                p = run_inside(binary, root, args, env)
                if p.returncode == 99:
                    continue
                counted += 1
                # A directory renamed while the scan read the tree is named and makes the exit
                # code 1, the tree printed all the same; a run that printed none failed to start.
                listed = p.stdout.startswith(b"Directory Tree of Drive ")
                moved += p.returncode == 1 and listed
                if p.returncode != 0 and not listed:
                    text = p.stderr.decode("utf-8", "replace").strip()
                    failed[text] = failed.get(text, 0) + 1
            print("%s: %d of %d runs failed, %d met a directory renamed during the scan (%.1f s)"
                  % (" ".join(args), sum(failed.values()), counted, moved, time.monotonic() - start))
            for text, n in failed.items():
                failures.append("%s in a moving cwd: %d runs: %s" % (" ".join(args), n, text))
    finally:
        renamer.kill()
        renamer.wait()


def closed_and_removed(binary, root, env, failures):
    closed = os.path.join(root, "CLOSED")
    os.makedirs(closed)
    os.chmod(closed, 0o700)
    gone = os.path.join(root, "GONE")
    os.makedirs(gone)
    removed = ["sh", "-c", 'cd "$1" && rmdir "$1" && shift && exec "$@"', "sh", gone, binary]
    drives = "A:  Local           (floppy drive, no disk)\nB:  Local           (the phantom of A:)\nC:  Local           %s\n"
    # (name, argv, environment, as the co-user, cwd, exit code, stdout, stderr); the drive list
    # needs no current directory, every other mode fails naming why
    cases = [
        ("drive root closed", [binary, "--tree"], dict(env, OSTREL_DRIVES="C=" + closed), True, closed, 1, "",
         "ostrel: cannot enter the drive root %s: Permission denied\n" % closed),
        ("cwd removed", removed + ["--tree"], dict(env, OSTREL_DRIVES="C=" + root), False, None, 1, "",
         "ostrel: the current directory has been removed: %s\n" % gone),
        ("--drives, drive root closed", [binary, "--drives"], dict(env, OSTREL_DRIVES="C=" + closed), True, closed,
         0, drives % closed, ""),
        ("--drives, cwd removed", removed + ["--drives"], dict(env, OSTREL_DRIVES="C=" + root), False, None, 0,
         drives % root, ""),
        ("--drives, cwd on no drive", [binary, "--drives"], dict(env, OSTREL_DRIVES="C=" + root), False, "/", 0,
         drives % root, ""),
        ("--list, cwd on no drive", [binary, "--list"], dict(env, OSTREL_DRIVES="C=" + root), False, "/", 1, "",
         "ostrel: the current directory is not on any drive: /\n"),
    ]
    # The co-user's run inherits its cwd from root, who may enter it.
    for name, argv, case_env, co_user, cwd, code, want_out, want_err in cases:
        os.makedirs(gone, exist_ok=True)  # the cases that remove it need it there
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, env=case_env, timeout=30,
                           cwd=cwd, preexec_fn=as_co_user if co_user else None)
        out, err = p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
        if (p.returncode, out, err) != (code, want_out, want_err):
            failures.append("%s: exit code %d, stdout %r, stderr %r, wanted %d, %r and %r"
                            % (name, p.returncode, out, err, code, want_out, want_err))


def main():
    if os.geteuid() != 0:
        print("skipped: needs root to act as a co-user")
        sys.exit(77)
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    root = tmuxlib.temp_dir("startdir")
    os.chmod(root, 0o755)
    tools, binary = tmuxlib.co_user_binary(build, "startdir-bin")
    env = dict(os.environ, OSTREL_DRIVES="C=" + root, TZ="UTC")
    env.pop("OSTREL_LASTDIR", None)
    failures = []
    try:
        moving_cwd(binary, root, env, failures)
        closed_and_removed(binary, root, env, failures)
    finally:
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(tools, ignore_errors=True)
    tmuxlib.finish(failures)


if __name__ == "__main__":
    main()
