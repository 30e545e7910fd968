# SPDX-License-Identifier: MIT
"""The bash completion of completions/ostrel.bash, run as bash runs it: the
function gets COMP_WORDS and COMP_CWORD for a command line typed so far
and leaves its candidates in COMPREPLY.  Options where an option may come,
directories (never files) where DIR may, nothing after a DIR, after
--drives or after --help / --version.  A plain bash without the
bash-completion package, so nothing else shapes the candidates.
argv: BUILD_DIR SOURCE_DIR."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package_support import finish, run, scratch  # noqa: E402

DIRS = ["-dash", "alpha", "alps dir", "beta"]
OPTIONS = ["--", "--drives", "--help", "--host-names", "--json", "--list", "--null", "--tree", "--version"]
FORMS = ["--host-names", "--json", "--null"]

# (the words typed, the last one the word being completed; the candidates)
CASES = [
    (["--t"], ["--tree"]),
    (["-"], OPTIONS),
    (["--"], OPTIONS),
    ([""], DIRS),
    (["al"], ["alpha", "alps dir"]),
    (["alpha/"], ["alpha/inner"]),
    (["ap"], []),
    (["--tree", "b"], ["beta"]),
    (["--list", ""], DIRS),
    (["--list", "-"], ["--"] + FORMS),
    (["--tree", "beta", ""], []),
    (["beta", "-"], ["--list", "--tree"] + FORMS),
    (["--tree", "--j"], ["--json"]),
    (["--json", "-"], ["--", "--list", "--tree"]),     # a form wants a mode, never --drives
    (["--tree", "--json", "-"], ["--"]),               # one form at most
    (["-0", "--list", ""], DIRS),
    (["--tree", "beta", "--host-names", "-"], []),
    (["--drives", ""], []),
    (["--drives", "-"], []),
    (["--version", ""], []),
    (["-h", "--t"], []),
    (["--", "-"], ["-dash"]),
    (["--", "beta", ""], []),
]

SCRIPT = r'''
source "$1"; shift
complete -p ostrel
while [ $# -gt 0 ]; do
    n=$1; shift
    COMP_WORDS=(ostrel "${@:1:n}"); shift "$n"
    COMP_CWORD=$n
    COMPREPLY=(unset)
    _ostrel
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' '|'
    echo
done
'''


def main():
    source = os.path.abspath(sys.argv[2])
    failures = []
    with scratch("ostrel-completion-") as work:
        for d in DIRS + ["alpha/inner"]:
            os.makedirs(os.path.join(work, d))
        for f in ["apple.txt", "beta.txt"]:
            open(os.path.join(work, f), "w").close()
        args = []
        for words, _ in CASES:
            args += [str(len(words))] + words
        lines = run(["bash", "--norc", "--noprofile", "-c", SCRIPT, "bash",
                     os.path.join(source, "completions", "ostrel.bash")] + args, cwd=work, timeout=60).splitlines()
    if not lines or lines[0] != "complete -F _ostrel ostrel":
        failures.append("the completion is not registered: %s" % lines[:1])
    for (words, want), line in zip(CASES, lines[1:] + [None] * len(CASES)):
        got = None if line is None else [c for c in line.split("|") if c]
        if got != sorted(want):
            failures.append("ostrel %s<TAB>: %s, wanted %s" % (" ".join(words), got, sorted(want)))
    finish(failures, "ok: %d command lines" % len(CASES))


if __name__ == "__main__":
    main()
