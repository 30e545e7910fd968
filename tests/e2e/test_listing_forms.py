# SPDX-License-Identifier: MIT
"""The forms of --tree and --list for programs, of the real binary: --json
validated against schema/listing.schema.json and its host names decoded
back to the host's bytes (control bytes, invalid UTF-8, quotes,
backslashes, 255-byte names), -0 as the host paths, --host-names beside
the 8.3 names; a directory that cannot be read named on stderr, in the
JSON and in the exit code, in every form; a tree log's directory that is
gone.  argv[1] is the build directory."""
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CO_USER = 65534

# Every name is made as a directory (for the tree) and as a file (for the list).
HOSTILE = [
    b"ctl\x01\x02\x1b[31m", b"line\nfeed", b"tab\there", b"del\x7f", b"cr\rbell\x07",
    b"bad\xff\xfe", b"overlong\xc0\xaf", b"surrogate\xed\xa0\x80", b"cut\xe2\x82", b"\x80lead",
    b'quote"d', b"back\\slash", b'both\\"\\u0041', b"x" * 255, ("\u00e9" * 127 + "x").encode(),
    b"\xff" * 255, "\u65e5\u672c\u8a9e.txt".encode(), "\u5831\u544a.txt".encode(),
    "\u8b70\u4e8b\u9332.txt".encode(), "\u0085next".encode(), "\u2028sep".encode(), b"plain",
]

# (host name, how --host-names shows it: escaped as messages escape host text)
SHOWN = [
    (b"bad\xff\xfe", "bad\\377\\376"),
    (b"line\nfeed", "line\\012feed"),
    (b"ctl\x01\x02\x1b[31m", "ctl\\001\\002\\033[31m"),
    (b"back\\slash", "back\\\\slash"),
    ("\u0085next".encode(), "\\302\\205next"),
    ("\u65e5\u672c\u8a9e.txt".encode(), "\u65e5\u672c\u8a9e.txt"),
    (b"plain", "plain"),
]


def load_validator(failures):
    try:
        import jsonschema
    except ImportError:
        failures.append("python3-jsonschema is missing (scripts/deps.sh test installs it)")
        return None
    with open(os.path.join(SOURCE, "schema", "listing.schema.json")) as f:
        schema = json.load(f)
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    return cls(schema)


def schema_errors(validator, document):
    return [e.message for e in validator.iter_errors(document)]


def host_bytes(obj, key):
    """The host bytes a JSON object's field stands for."""
    if obj[key] is None:
        return None
    if key + "_hex" in obj:
        return bytes.fromhex(obj[key + "_hex"])
    return obj[key].encode("utf-8")


class Runner:
    def __init__(self, binary, env):
        self.binary, self.env = binary, env

    def __call__(self, args, cwd, env=None, co_user=False):
        pre = None
        if co_user:
            def pre():
                os.setgroups([])
                os.setresgid(CO_USER, CO_USER, CO_USER)
                os.setresuid(CO_USER, CO_USER, CO_USER)
        return subprocess.run([self.binary] + args, stdin=subprocess.DEVNULL, capture_output=True,
                              env=env or self.env, cwd=cwd, timeout=60, preexec_fn=pre)


def json_of(p, what, failures):
    try:
        return json.loads(p.stdout.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        failures.append("%s: not a JSON document in UTF-8 (%s): %r" % (what, e, p.stdout[:300]))
        return None


def hostile_json(run, validator, root, failures):
    """The hostile names as tree nodes and as list entries, back to their bytes."""
    dirs, files = os.path.join(root, "DIRS"), os.path.join(root, "FILES")
    real_dirs = os.path.realpath(dirs).encode()
    for what, args, cwd, key in (("--tree --json DIRS", ["--tree", "--json", "DIRS"], root, "nodes"),
                                 ("--list --json", ["--list", "--json"], files, "entries")):
        p = run(args, cwd)
        doc = json_of(p, what, failures)
        if p.returncode != 0 or p.stderr or doc is None:
            failures.append("%s: exit code %d, stderr %r" % (what, p.returncode, p.stderr[:300]))
            continue
        for message in schema_errors(validator, doc):
            failures.append("%s: against the schema: %s" % (what, message))
        text = p.stdout.decode("utf-8")
        if any(ord(c) < 0x20 and c != "\n" or 0x7F <= ord(c) < 0xA0 or c in "\u2028\u2029" for c in text):
            failures.append("%s: a control character as it is in the JSON text" % what)
        items = [n for n in doc[key] if n.get("level", 1) == 1]
        base = real_dirs if key == "nodes" else os.path.realpath(files).encode()
        got = sorted(host_bytes(n, "host_name") for n in items)
        if got != sorted(HOSTILE):
            failures.append("%s: host names %r, wanted %r" % (what, got, sorted(HOSTILE)))
        for n in items:
            if host_bytes(n, "host_path") != base + b"/" + host_bytes(n, "host_name"):
                failures.append("%s: host path %r of %r" % (what, host_bytes(n, "host_path"), n["name"]))
            if ("host_name_hex" in n) == utf8_valid(host_bytes(n, "host_name")):
                failures.append("%s: %r: a hex field exactly where the name is not UTF-8" % (what, n["name"]))
        names = [n["name"] for n in items]
        if len(set(names)) != len(names):
            failures.append("%s: 8.3 names twice: %r" % (what, names))
        if key == "nodes" and host_bytes(doc["nodes"][0], "host_path") != real_dirs:
            failures.append("%s: root %r" % (what, doc["nodes"][0]))


def utf8_valid(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def nul_and_host_names(run, root, failures):
    dirs, files = os.path.join(root, "DIRS"), os.path.join(root, "FILES")
    real_dirs, real_files = os.path.realpath(dirs).encode(), os.path.realpath(files).encode()
    # (what, arguments, cwd, the NUL-ended paths)
    for what, args, cwd, want in (
            ("--tree -0 DIRS", ["--tree", "-0", "DIRS"], root,
             [real_dirs] + [real_dirs + b"/" + n for n in HOSTILE] + [real_dirs + b"/plain/inner"]),
            ("--list -0", ["--list", "--null"], files, [real_files + b"/" + n for n in HOSTILE]),
            ("--list -0 without the way up", ["--list", "-0", os.path.join(dirs, "plain")], root,
             [real_dirs + b"/plain/inner"])):
        p = run(args, cwd)
        paths = p.stdout.split(b"\0")
        if p.returncode != 0 or p.stderr or paths[-1] != b"" or sorted(paths[:-1]) != sorted(want):
            failures.append("%s: exit code %d, stderr %r, paths %r, wanted %r"
                            % (what, p.returncode, p.stderr[:200], paths[:4], sorted(want)[:4]))
    p = run(["--list", "--host-names"], files)
    out = p.stdout.decode("utf-8")
    for name, shown in SHOWN:
        if not any(line.endswith("_____A  " + shown) for line in out.split("\n")):
            failures.append("--list --host-names: no line ends with %r:\n%s" % (shown, out))
    if any(c in out for c in "\x1b\r\x07\x7f"):
        failures.append("--list --host-names: a control byte in the output")
    p = run(["--tree", "--host-names", "DIRS"], root)
    lines = p.stdout.decode("utf-8").split("\n")
    if p.returncode != 0 or lines[2] != " <ROOT>  DIRS" or not any(l.endswith(" PLAIN  plain") for l in lines):
        failures.append("--tree --host-names: exit code %d, lines %r" % (p.returncode, lines[:6]))


def unreadable(run, validator, root, failures):
    """SECRET cannot be read: named on stderr, in the JSON, exit code 1, the rest listed."""
    top = os.path.join(root, "LOCKED")
    for d in ("OPEN/INNER", "SECRET/HIDDEN", "ZED"):
        os.makedirs(os.path.join(top, d))
    real = os.path.realpath(top)
    os.chmod(os.path.join(top, "SECRET"), 0)
    co_user = os.geteuid() == 0
    want_err = "ostrel: cannot read D:\\SECRET\\ (%s/SECRET): Permission denied\n" % real
    plain = ("Directory Tree of Drive D:\n\n <ROOT>\n  \u255f\u2500 OPEN\n  \u2551  \u2559\u2500 INNER\n"
             "  \u255f\u2500 SECRET\n  \u2559\u2500 ZED\n")
    nul = "\0".join([real] + [real + "/" + d for d in ("OPEN", "OPEN/INNER", "SECRET", "ZED")]) + "\0"
    for form, want_out in (([], plain), (["-0"], nul), (["--json"], None)):
        p = run(["--tree", top] + form, root, co_user=co_user)
        what = "--tree %s with SECRET unreadable" % " ".join(form)
        err = p.stderr.decode("utf-8", "replace")
        if p.returncode != 1 or err != want_err:
            failures.append("%s: exit code %d, stderr %r, wanted 1 and %r" % (what, p.returncode, err, want_err))
        if want_out is not None and p.stdout.decode("utf-8", "replace") != want_out:
            failures.append("%s: stdout %r, wanted %r" % (what, p.stdout, want_out))
        if want_out is None:
            doc = json_of(p, what, failures)
            if doc is None:
                continue
            for message in schema_errors(validator, doc):
                failures.append("%s: against the schema: %s" % (what, message))
            marks = [(n["path"], n.get("error")) for n in doc["nodes"]]
            want = [("D:\\", None), ("D:\\OPEN", None), ("D:\\OPEN\\INNER", None),
                    ("D:\\SECRET", "Permission denied"), ("D:\\ZED", None)]
            if marks != want:
                failures.append("%s: nodes %r, wanted %r" % (what, marks, want))
    os.chmod(os.path.join(top, "SECRET"), 0o755)


def tree_log(run, validator, root, failures):
    """A tree log names a directory that is gone: no host name, no -0 path."""
    logged = os.path.join(root, "LOGGED")
    os.makedirs(os.path.join(logged, "ALPHA"))
    records = [(0, b"<ROOT>"), (1, b"ALPHA"), (1, b"GONE"), (2, b"SUB")]
    with open(os.path.join(logged, "{{tree}}.log"), "wb") as f:
        f.write(b"{{log}}" + b"".join(bytes([level]) + name.ljust(13, b"\0") for level, name in records))
    env = dict(run.env, OSTREL_DRIVES="C=" + logged)
    p = run(["--tree", "--json"], logged, env=env)
    doc = json_of(p, "--tree --json from a log", failures)
    if doc is not None:
        for message in schema_errors(validator, doc):
            failures.append("--tree --json from a log: against the schema: %s" % message)
        real = os.path.realpath(logged)
        got = [(n["level"], n["path"], n["host_path"]) for n in doc["nodes"]]
        want = [(0, "C:\\", real), (1, "C:\\ALPHA", real + "/ALPHA"), (1, "C:\\GONE", None), (2, "C:\\GONE\\SUB", None)]
        if p.returncode != 0 or doc["source"] != "log" or got != want:
            failures.append("--tree --json from a log: exit code %d, %s nodes %r, wanted %r"
                            % (p.returncode, doc["source"], got, want))
    p = run(["--tree", "-0"], logged, env=env)
    if p.stdout != ("%s\0%s/ALPHA\0" % (os.path.realpath(logged), os.path.realpath(logged))).encode():
        failures.append("--tree -0 from a log: %r" % p.stdout)


def empty_and_broken(run, validator, root, failures):
    """An empty drive root lists nothing and succeeds; the schema refuses what is not of its form."""
    empty = os.path.join(root, "EMPTY")
    os.makedirs(empty)
    env = dict(run.env, OSTREL_DRIVES="C=" + empty)
    for args, want in ((["--list", "--json"], None), (["--list", "-0"], b""), (["--list"], b"Directory of C:\\:\n\n")):
        p = run(args, empty, env=env)
        if p.returncode != 0 or p.stderr or (want is not None and p.stdout != want):
            failures.append("%s of an empty root: exit code %d, %r, %r" % (args, p.returncode, p.stdout, p.stderr))
        if want is None and p.returncode == 0 and json.loads(p.stdout)["entries"] != []:
            failures.append("--list --json of an empty root: %r" % p.stdout)
    good = {"listing": "list", "heading": "Directory of C:\\:", "path": "C:\\", "host_name": "x",
            "host_path": "/x", "entries": [{"name": "A.TXT", "path": "C:\\A.TXT", "host_name": "a.txt",
                                            "host_path": "/x/a.txt", "directory": False, "attributes": 32,
                                            "attr_text": "_____A", "date": "2020-03-01", "time": "14:30",
                                            "size": 5}]}
    if schema_errors(validator, good):
        failures.append("the schema refuses a document of its form: %s" % schema_errors(validator, good))
    broken = [("an entry without host_path", ("entries", 0, "host_path", None)),
              ("a hex field of odd length", ("entries", 0, "host_name_hex", "abc")),
              ("a field of its own", ("entries", 0, "extra", 1)),
              ("a time past 23:59", ("entries", 0, "time", "24:00")),
              ("a tree's listing", (None, None, "listing", "tree"))]
    for what, (key, index, field, value) in broken:
        doc = json.loads(json.dumps(good))
        target = doc if key is None else doc[key][index]
        if value is None:
            del target[field]
        else:
            target[field] = value
        if not schema_errors(validator, doc):
            failures.append("the schema takes %s" % what)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    root = tmuxlib.temp_dir("forms")
    os.chmod(root, 0o755)
    tools, binary = tmuxlib.co_user_binary(build, "forms-bin")
    env = dict(os.environ, OSTREL_DRIVES="C=" + root, TZ="UTC")
    env.pop("OSTREL_LASTDIR", None)
    failures = []
    try:
        validator = load_validator(failures)
        if validator is not None:
            for name in HOSTILE:
                os.makedirs(os.path.join(root.encode(), b"DIRS", name))
                os.makedirs(os.path.join(root.encode(), b"FILES"), exist_ok=True)
                with open(os.path.join(root.encode(), b"FILES", name), "wb") as f:
                    f.write(b"x")
            os.makedirs(os.path.join(root, "DIRS", "plain", "inner"))
            run = Runner(binary, env)
            hostile_json(run, validator, root, failures)
            nul_and_host_names(run, root, failures)
            unreadable(run, validator, root, failures)
            tree_log(run, validator, root, failures)
            empty_and_broken(run, validator, root, failures)
    finally:
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(tools, ignore_errors=True)
    tmuxlib.finish(failures)


if __name__ == "__main__":
    main()
