# SPDX-License-Identifier: MIT
"""End-to-end: P with OSTREL_PRINTER unset prints to the default queue of a
private print server.  The test runs a cupsd of its own (configuration,
spool, cache and logs under a temporary directory, listening only on a Unix
socket named through CUPS_SERVER; the machine's own print system is never
touched) with a pass-through queue to a file device, made the default.
The program is started before the server, so its first P finds no queue
("Printer NOT ready"): the default queue is looked up at P, not at start-up.
Then one P of a directory and one of a tree each arrive as one job with
exactly the bytes expected (UTF-8).  A queue that would only keep a job
waiting is not ready: disabled, or rejecting jobs, P says "Printer NOT
ready" and no job is queued; enabled again, it prints.  A default queue
whose device cannot be reached takes the first job (nobody can know before
trying), the print server stops it when the device fails, and the next P
says "Printer NOT ready".  After the queue is removed, P says "Printer NOT
ready" again.  The server is stopped at the end, also when the test fails.
Usage: test_print_cups.py BUILD_DIR"""
import calendar
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import press  # noqa: E402

SKIP = 77  # ctest's skip code for this test
QUEUE = "ostrel-test"
FAR_QUEUE = "ostrel-far"

FILES = [("ALPHA.TXT", 1234, (2024, 3, 5, 13, 7)), ("BETA", 0, (1999, 12, 31, 0, 15))]
TREE_DIRS = ["X", "X/Y", "Z"]
DIR_PRINTOUT = (
    b"Directory of C:\\:\n\n"
    b" ALPHA     .TXT    01:07 pm    03-05-24        1234    _____A\n"
    b" BETA              12:15 am    12-31-99           0    _____A\n"
    b"\f"
)
TREE_PRINTOUT = (
    "Directory Tree of Drive D:\n\n\r"
    " <ROOT>\n\r"
    "  \u255f\u2500 X\n\r"
    "  \u2551  \u2559\u2500 Y\n\r"
    "  \u2559\u2500 Z\n\r"
    "\f"
).encode("utf-8")

PASS_PPD = """*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "OSTREL.PPD"
*Manufacturer: "Ostrel"
*Product: "(Pass)"
*ModelName: "Ostrel pass-through"
*ShortNickName: "Ostrel pass-through"
*NickName: "Ostrel pass-through"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "text/plain 0 gziptoany"
*cupsFilter: "application/octet-stream 0 gziptoany"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4: ""
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*DefaultPageRegion: A4
*PageRegion A4: ""
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
"""


class PrintServer:
    """A private cupsd under root, reached through the socket only."""

    def __init__(self, root):
        self.root = root
        self.socket = os.path.join(root, "cups.sock")
        self.process = None
        for d in ("spool", "spool/tmp", "cache", "state", "log", "ppd", "ssl"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        os.chmod(os.path.join(root, "spool/tmp"), 0o1777)
        with open(os.path.join(root, "cupsd.conf"), "w") as f:
            f.write("Listen %s\nLogLevel warn\nWebInterface No\nBrowsing No\n"
                    "BrowseLocalProtocols none\nDefaultAuthType None\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n"
                    % self.socket)
        user = "User lp\nGroup lp\n" if os.geteuid() == 0 else ""
        with open(os.path.join(root, "cups-files.conf"), "w") as f:
            f.write("FileDevice Yes\nServerRoot {r}\nRequestRoot {r}/spool\nTempDir {r}/spool/tmp\n"
                    "CacheDir {r}/cache\nStateDir {r}/state\nErrorLog {r}/log/error_log\n"
                    "AccessLog {r}/log/access_log\nPageLog {r}/log/page_log\n{u}".format(r=root, u=user))
        with open(os.path.join(root, "pass.ppd"), "w") as f:
            f.write(PASS_PPD)

    def env(self):
        """The clients' environment: this server only, no user or system
        client settings."""
        e = dict(os.environ)
        for k in ("LPDEST", "PRINTER", "OSTREL_PRINTER", "OSTREL_PRINTER_CHARSET"):
            e.pop(k, None)
        e.update({"CUPS_SERVER": self.socket, "CUPS_SERVERROOT": self.root, "HOME": self.root,
                  "LC_ALL": "C"})
        return e

    def run(self, *args):
        return subprocess.run(list(args), env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=30)

    def start(self):
        """True once the scheduler answers; else the reason why not."""
        self.process = subprocess.Popen(
            ["cupsd", "-f", "-c", os.path.join(self.root, "cupsd.conf"),
             "-s", os.path.join(self.root, "cups-files.conf")],
            env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            start_new_session=True)
        deadline = time.time() + 20
        while time.time() < deadline:
            if self.process.poll() is not None:
                return "cupsd exited with %d: %s%s" % (self.process.returncode,
                                                       self.process.stdout.read().decode(errors="replace"),
                                                       self.log_tail())
            if os.path.exists(self.socket) and "is running" in self.run("lpstat", "-r").stdout:
                return True
            time.sleep(0.05)
        return "cupsd did not answer within 20 s: " + self.log_tail()

    def log_tail(self):
        try:
            with open(os.path.join(self.root, "log/error_log"), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def add_default_queue(self, device_file):
        with open(device_file, "wb"):
            pass
        os.chmod(device_file, 0o666)
        self.add_queue(QUEUE, "file://" + device_file)

    def add_queue(self, name, device_uri, *options):
        """A new queue with the device, made the default."""
        for args in (["lpadmin", "-p", name, "-E", "-v", device_uri,
                      "-P", os.path.join(self.root, "pass.ppd"), *options],
                     ["lpadmin", "-d", name]):
            self.admin(*args)
        r = self.run("lpstat", "-d")
        if name not in r.stdout:
            raise AssertionError("lpstat -d: %s" % r.stdout)

    def admin(self, *args):
        r = self.run(*args)
        if r.returncode != 0:
            raise AssertionError("%s: %s" % (" ".join(args), r.stdout))

    def wait_stopped(self, name, timeout=30.0):
        """Waits until the server has stopped the queue (printer-state 5)."""
        deadline = time.time() + timeout
        while True:
            words = self.run("lpoptions", "-p", name).stdout.split()
            if "printer-state=5" in words:
                return
            if time.time() > deadline:
                raise AssertionError("queue %s not stopped: %s" % (name, words))
            time.sleep(0.1)

    def queued_jobs(self):
        return [line for line in self.run("lpstat", "-o").stdout.splitlines() if line.strip()]

    def completed_jobs(self):
        return [line for line in self.run("lpstat", "-W", "completed", "-o").stdout.splitlines() if line.strip()]

    def jobs_completed(self, count, timeout=20.0):
        """The completed jobs once there are count of them (or the time is
        up): the queue's file is whole a moment before the server marks
        its job completed."""
        deadline = time.time() + timeout
        jobs = self.completed_jobs()
        while len(jobs) < count and time.time() < deadline:
            time.sleep(0.05)
            jobs = self.completed_jobs()
        return jobs

    def stop(self):
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


def make_drives():
    c, d = tmuxlib.temp_dir("cups-c"), tmuxlib.temp_dir("cups-d")
    for name, size, stamp in FILES:
        path = os.path.join(c, name.lower())
        with open(path, "wb") as out:
            out.write(b"x" * size)
        t = calendar.timegm(stamp + (0,))
        os.utime(path, (t, t))
    for sub in TREE_DIRS:
        os.makedirs(os.path.join(d, sub))
    return c, d


def wait_printout(path, expected, timeout=20.0):
    deadline = time.time() + timeout
    got = None
    while time.time() < deadline:
        with open(path, "rb") as f:
            got = f.read()
        if got == expected:
            return
        time.sleep(0.05)
    raise AssertionError("queue's file:\nexpected %r\ngot      %r" % (expected, got))


def not_ready(tmux):
    tmux.keys("p")
    tmux.wait_for("Printer NOT ready")
    tmux.keys("Enter")
    tmux.wait_gone("Printer NOT ready")


def print_answered(tmux, answer):
    """P, and the answer to its question."""
    tmux.keys("p")
    tmux.wait_for("(Y/N)?")
    tmux.keys(answer)


def closed_port():
    """A local TCP port that nothing listens on."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def stopped_queues(tmux, server, device):
    """A disabled or rejecting queue is not ready and gets no job; enabled
    and accepting again it prints.  Then a default queue whose device
    cannot be reached: its first job makes the server stop it, and P is
    not ready."""
    for stop, start in (("cupsdisable", "cupsenable"), ("cupsreject", "cupsaccept")):
        server.admin(stop, QUEUE)
        not_ready(tmux)
        if server.queued_jobs():
            raise AssertionError("%s: jobs queued: %r" % (stop, server.queued_jobs()))
        server.admin(start, QUEUE)
    open(device, "wb").close()
    print_answered(tmux, "n")
    wait_printout(device, TREE_PRINTOUT.replace(b"\r", b""))  # the tree view, answered N
    tmux.wait_for("to select directory")

    server.add_queue(FAR_QUEUE, "socket://127.0.0.1:%d/?contimeout=1" % closed_port(),
                     "-o", "printer-error-policy=stop-printer")
    print_answered(tmux, "n")
    tmux.wait_for("to select directory")
    server.wait_stopped(FAR_QUEUE)
    not_ready(tmux)
    server.admin("lpadmin", "-x", FAR_QUEUE)
    server.admin("lpadmin", "-d", QUEUE)


def main():
    tmuxlib.need_tmux()
    build = os.path.abspath(sys.argv[1])
    for tool in ("cupsd", "lpadmin", "lpstat", "lp"):
        if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
            print("%s is not installed (scripts/deps.sh installs the cups package)" % tool, file=sys.stderr)
            sys.exit(1)
    os.environ["PATH"] += ":/usr/sbin"
    root = tmuxlib.temp_dir("cups")
    os.chmod(root, 0o755)  # the queue's filter runs as lp and reads the spool
    server = PrintServer(root)
    drive_c, drive_d = make_drives()
    device = os.path.join(root, "printed.out")
    tmux = tmuxlib.Tmux("cups")
    try:
        env = server.env()
        env.update({"OSTREL_DRIVES": "C=%s;D=%s" % (drive_c, drive_d), "TZ": "UTC"})
        saved = dict(os.environ)
        os.environ.clear()
        os.environ.update(env)  # the tmux server passes its own environment on
        try:
            tmux.start(os.path.join(build, "ostrel"), cwd=drive_c)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        tmux.wait_for("to continue")
        tmux.keys("Enter")
        tmux.wait_for("to select from list")

        not_ready(tmux)  # no server yet
        started = server.start()
        if started is not True:
            print("SKIPPED: the private print server cannot run here: %s" % started, file=sys.stderr)
            sys.exit(SKIP)
        server.add_default_queue(device)

        print_answered(tmux, "n")
        wait_printout(device, DIR_PRINTOUT)
        tmux.wait_for("to select from list")
        jobs = server.jobs_completed(1)
        if len(jobs) != 1:
            raise AssertionError("one P, jobs: %r" % jobs)

        tmux.keys("l")
        tmux.wait_for("to select drive")
        for _ in range(3):
            press(tmux, "Down")
        tmux.keys("Enter")
        tmux.wait_for("to select directory")
        print_answered(tmux, "y")
        wait_printout(device, TREE_PRINTOUT)
        tmux.wait_for("to select directory")
        jobs = server.jobs_completed(2)
        if len(jobs) != 2:
            raise AssertionError("two P, jobs: %r" % jobs)

        stopped_queues(tmux, server, device)

        r = server.run("lpadmin", "-x", QUEUE)
        if r.returncode != 0:
            raise AssertionError("lpadmin -x: %s" % r.stdout)
        not_ready(tmux)

        tmux.leave()
    finally:
        tmux.stop()
        server.stop()
        for d in (drive_c, drive_d, root):
            shutil.rmtree(d, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
