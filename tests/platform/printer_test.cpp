// SPDX-License-Identifier: MIT
/* The printer: a file (bytes at once, appended), a command (form feed ends
 * the job), a command that stops reading or quits early (a printer critical
 * error, never a hang), a full disk, the status byte, and the default queue
 * through stand-ins for lpstat and lp on PATH. */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk.h"
#include "platform/machine/base/clock.h"
#include "platform/machine_hooks.h"
#include "tests/support/critical_log.h"
#include "tests/support/fixture.h"

namespace {

using critical_log::failing_handler;
using critical_log::raised;
using fixture::read_file;

/* A printer limit far past any real wait of these tests, for the cases
 * that only the limit ends, with a clock that passes it in three readings:
 * timed on the host's clock, such a case would take a minute. */
constexpr int LONG_LIMIT_MS = 60000;
constexpr int64_t RACING_STEP_MS = LONG_LIMIT_MS / 3;

class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("printer");
        raised.clear();
        sys_set_critical_handler(failing_handler);
        plat_set_printer_stall_limit(1000);
    }
    void TearDown() override {
        clock_set(ClockSetting{});
        sys_set_critical_handler(nullptr);
        plat_reset_faults();
        plat_set_printer_stall_limit(0);
        fixture::machine("C=" + root, root);  /* ends any job */
        fixture::remove_tree(root);
    }
    void use_printer(const std::string& setting, const char* charset = "cp437") {
        setting_text = setting;
        MachineOptions options;
        options.printer = setting_text.c_str();
        options.printer_charset = charset;
        fixture::machine("C=" + root, root, options);
    }
    /* From here on the printer's limit is LONG_LIMIT_MS, and the clock
     * passes it at once. */
    static void race_the_limit() {
        plat_set_printer_stall_limit(LONG_LIMIT_MS);
        fixture::race_clock(RACING_STEP_MS);
    }
    static void limit_back() {
        clock_set(ClockSetting{});
        plat_set_printer_stall_limit(1000);
    }
    std::string root, setting_text;
};

TEST_F(PrinterTest, FileGetsEveryByteAtOnceAndAppends) {
    fixture::make_file(root + "/out.prn");
    {
        std::ofstream(root + "/out.prn") << "old|";
    }
    use_printer(root + "/out.prn");
    EXPECT_EQ(sys_printer_status(), 0x90);
    EXPECT_EQ(sys_fprintf(sys_printer(), "%s\n", "line one"), 9);
    EXPECT_EQ(read_file(root + "/out.prn"), "old|line one\n");  /* no close, no flush needed */
    sys_fprintf(sys_printer(), "two\r\n\f");
    EXPECT_EQ(read_file(root + "/out.prn"), "old|line one\ntwo\r\n\f");
    EXPECT_TRUE(raised.empty());
}

TEST_F(PrinterTest, NoPrinterIsNotReadyAndWritesRaiseAPrinterError) {
    use_printer("");
    EXPECT_EQ(sys_printer_status() & 0x80, 0);
    plat_set_printer_ready(1);
    EXPECT_EQ(sys_printer_status(), 0x90);
    plat_set_printer_ready(-1);
    errno = 0;
    EXPECT_LT(sys_fprintf(sys_printer(), "x"), 0);
    EXPECT_EQ(errno, 1);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].status, 0x8000u);
    EXPECT_EQ(raised[0].word8 & 0x8000, 0);
    EXPECT_TRUE(sys_ferror(sys_printer()));
    sys_clearerr(sys_printer());
    EXPECT_FALSE(sys_ferror(sys_printer()));
}

TEST_F(PrinterTest, ReadyOverride) {
    use_printer(root + "/p");
    plat_set_printer_ready(0);
    EXPECT_EQ(sys_printer_status() & 0x80, 0);
    plat_set_printer_ready(-1);
    EXPECT_EQ(sys_printer_status(), 0x90);
}

TEST_F(PrinterTest, CommandJobEndsAtFormFeed) {
    use_printer("|cat >> " + root + "/jobs.txt");
    sys_fprintf(sys_printer(), "first job\n");
    sys_fprintf(sys_printer(), "\f");
    EXPECT_EQ(read_file(root + "/jobs.txt"), "first job\n\f");  /* the job was reaped */
    sys_fprintf(sys_printer(), "second\f");
    EXPECT_EQ(read_file(root + "/jobs.txt"), "first job\n\fsecond\f");
    EXPECT_TRUE(raised.empty());
}

struct Stopper {
    const char* command;
    bool takes_nothing;  /* only the stall limit ends it: on the racing clock */
};

TEST_F(PrinterTest, CommandThatStopsReadingOrQuitsRaisesNotHangs) {
    const Stopper cases[] = {{"|head -c 1024 >/dev/null", false}, {"|sleep 30", true}};
    std::string chunk(4096, 'p');
    for (const Stopper& c : cases) {
        use_printer(c.command);
        if (c.takes_nothing) race_the_limit();
        raised.clear();
        auto start = std::chrono::steady_clock::now();
        int failures = 0;
        for (int i = 0; i < 200 && failures == 0; ++i)
            if (sys_fwrite(chunk.data(), 1, chunk.size(), sys_printer()) != chunk.size()) ++failures;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(failures, 1) << c.command;
        EXPECT_EQ(errno, 1) << c.command;
        ASSERT_EQ(raised.size(), 1u) << c.command;
        EXPECT_EQ(raised[0].status, 0x8000u);
        EXPECT_LT(seconds, 20.0) << c.command;
        std::printf("%s: %.2f s\n", c.command, seconds);
        sys_clearerr(sys_printer());
        limit_back();
    }
}

TEST_F(PrinterTest, FullDiskForAPrinterFile) {
    use_printer("/dev/full");
    EXPECT_LT(sys_fprintf(sys_printer(), "page"), 0);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, 9u);
    EXPECT_EQ(raised[0].status, 0x8000u);
}

/* A printer file takes a job one write (group) at a time.  On a full disk
 * (the file cannot grow past a limit) a group stops halfway: a repeat after
 * sys_clearerr (Retry) first cuts off what the failed attempt wrote, a
 * write without it (Abort) leaves that and goes on, and every group that
 * fails raises its own error.  Bytes another writer added after the
 * failure, and the half group an Abort left, are never cut. */
TEST_F(PrinterTest, FileRetryCutsTheFailedGroupAndAbortGoesOn) {
    std::filesystem::create_directories(root + "/spool");
    std::string out = root + "/spool/out.prn";
    std::ofstream(out) << "old|";
    use_printer(out);
    auto group = [](const char* text) { return sys_fprintf(sys_printer(), "%s", text) > 0; };
    auto retry = [&](const char* text) {
        sys_clearerr(sys_printer());
        return group(text);
    };
    auto room_for = [&](long long bytes) {
        plat_set_printer_file_limit(static_cast<long long>(read_file(out).size()) + bytes);
    };
    EXPECT_TRUE(group("one\n"));
    room_for(2);
    EXPECT_FALSE(group("two\n"));
    EXPECT_FALSE(retry("two\n"));  // still full: the same two bytes, not two more
    EXPECT_EQ(read_file(out), "old|one\ntw");
    plat_set_printer_file_limit(-1);
    EXPECT_TRUE(retry("two\n"));
    EXPECT_EQ(read_file(out), "old|one\ntwo\n");
    EXPECT_EQ(raised.size(), 2u);

    room_for(2);
    EXPECT_FALSE(group("three\n"));
    EXPECT_FALSE(group("four\n"));  // Abort, and the next group fails too
    plat_set_printer_file_limit(-1);
    EXPECT_TRUE(group("five\n"));   // Abort again: printing goes on
    EXPECT_EQ(read_file(out), "old|one\ntwo\nthfive\n");
    EXPECT_EQ(raised.size(), 4u);

    // A half group left by Abort, then a group whose file cannot be opened:
    // its Retry cuts nothing.
    room_for(2);
    EXPECT_FALSE(group("half\n"));
    plat_set_printer_file_limit(-1);
    std::filesystem::rename(root + "/spool", root + "/away");
    EXPECT_FALSE(group("whole\n"));
    std::filesystem::rename(root + "/away", root + "/spool");
    EXPECT_TRUE(retry("whole\n"));
    EXPECT_EQ(read_file(out), "old|one\ntwo\nthfive\nhawhole\n");
    EXPECT_EQ(raised.size(), 6u);

    room_for(2);
    EXPECT_FALSE(group("six\n"));
    plat_set_printer_file_limit(-1);
    std::ofstream(out, std::ios::app) << "[other]";
    EXPECT_TRUE(retry("six\n\f"));
    EXPECT_EQ(read_file(out), "old|one\ntwo\nthfive\nhawhole\nsi[other]six\n\f");
    EXPECT_EQ(raised.size(), 7u);
    for (size_t i = 0; i < raised.size(); ++i) {
        EXPECT_EQ(raised[i].code, i == 5 ? 2u : 9u) << i;  // out of paper, but the one not ready
    }
    EXPECT_TRUE(group("next job\f"));
    EXPECT_EQ(raised.size(), 7u);
}

TEST_F(PrinterTest, BytesAreConvertedToTheCharacterSet) {
    struct Case {
        const char* charset;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, " \xE2\x95\x9F\xE2\x94\x80 CAF\xC3\x89\n\r\f"},
        {"utf-8", " \xE2\x95\x9F\xE2\x94\x80 CAF\xC3\x89\n\r\f"},
        {"CP437", " \xC7\xC4 CAF\x90\n\r\f"},
        {"ascii", " +- CAFE\n\r\f"},
    };
    for (const Case& c : cases) {
        std::remove((root + "/out.prn").c_str());
        use_printer(root + "/out.prn", c.charset);
        sys_fprintf(sys_printer(), " \xC7\xC4 CAF\x90\n\r\f");
        EXPECT_EQ(read_file(root + "/out.prn"), c.expected) << (c.charset ? c.charset : "(unset)");
    }
    MachineOptions options;
    options.printer_charset = "latin1";
    const char* why = nullptr;
    EXPECT_FALSE(plat_machine_setup(("C=" + root).c_str(), root.c_str(), options, &why));
    EXPECT_STREQ(why, "OSTREL_PRINTER_CHARSET: unknown character set \"latin1\" (utf-8, cp437 or ascii)");
}

TEST_F(PrinterTest, FileThatCannotBeOpenedIsNotReady) {
    use_printer(root + "/no/such/dir/out.prn");
    EXPECT_EQ(sys_printer_status() & 0x80, 0);
    use_printer(root);  // a directory
    EXPECT_EQ(sys_printer_status() & 0x80, 0);
    use_printer(root + "/new.prn");
    EXPECT_EQ(sys_printer_status(), 0x90);
}

TEST_F(PrinterTest, BlankCommandIsNotReady) {
    for (const char* setting : {"|", "|  \t"}) {
        use_printer(setting);
        EXPECT_EQ(sys_printer_status() & 0x80, 0) << setting;
    }
}

/* A pid a test's command wrote to path, waited for. */
pid_t pid_in(const std::string& path) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = read_file(path);
        if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

/* True once pid is gone (or only a zombie nobody has reaped yet). */
bool gone_soon(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t end = stat.rfind(") ");
        if (stat.empty() || (end != std::string::npos && stat[end + 2] == 'Z')) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

/* What a print command starts ends with its job, even in a session of its
 * own: when the command has read the job and exited, and when the job is
 * given up because the command takes nothing (once the helper runs, on
 * the racing clock). */
TEST_F(PrinterTest, HelpersOfACommandEndWithItsJob) {
    const std::string pid_file = root + "/helper.pid";
    const std::string helper = "setsid sh -c 'echo $$ > " + pid_file + "; exec sleep 1000' </dev/null >/dev/null 2>&1 & "
                               "while [ ! -s " + pid_file + " ]; do sleep 0.01; done; ";
    const struct {
        std::string command;
        bool delivered;
    } cases[] = {{helper + "cat > /dev/null", true}, {helper + "exec sleep 1000", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::remove(pid_file.c_str());
        raised.clear();
        use_printer("|" + c.command);
        sys_fprintf(sys_printer(), "x");  /* the command starts, and starts its helper */
        pid_t pid = pid_in(pid_file);
        ASSERT_GT(pid, 0) << "the helper never started";
        if (!c.delivered) race_the_limit();
        std::string page(c.delivered ? 10 : 1 << 20, 'x');
        sys_fwrite(page.data(), 1, page.size(), sys_printer());
        sys_fprintf(sys_printer(), "\f");
        EXPECT_EQ(raised.empty(), c.delivered);
        bool gone = gone_soon(pid);
        EXPECT_TRUE(gone) << "the helper outlives its job";
        if (!gone) kill(pid, SIGKILL);
        sys_clearerr(sys_printer());
        limit_back();
    }
}

/* The command starts as from a shell, whatever the program blocks or
 * ignores for itself: no signal blocked, SIGPIPE and SIGXFSZ at their
 * defaults. */
TEST_F(PrinterTest, CommandStartsWithTheDefaultSignals) {
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    for (int sig : {SIGTERM, SIGHUP, SIGUSR1, SIGRTMIN}) sigaddset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
    auto old_pipe = signal(SIGPIPE, SIG_IGN);
    auto old_xfsz = signal(SIGXFSZ, SIG_IGN);
    use_printer("|cat > /dev/null; grep -E '^Sig(Blk|Ign)' /proc/self/status > " + root + "/signals.txt");
    sys_fprintf(sys_printer(), "job\f");
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    signal(SIGPIPE, old_pipe);
    signal(SIGXFSZ, old_xfsz);
    std::istringstream lines(read_file(root + "/signals.txt"));
    std::string name, hex;
    int seen = 0;
    while (lines >> name >> hex) {
        unsigned long long mask = std::stoull(hex, nullptr, 16);
        if (name == "SigBlk:") {
            EXPECT_EQ(mask, 0u) << "blocked in the command: " << hex;
        } else {
            EXPECT_FALSE((mask >> (SIGPIPE - 1)) & 1) << "SIGPIPE ignored in the command";
            EXPECT_FALSE((mask >> (SIGXFSZ - 1)) & 1) << "SIGXFSZ ignored in the command";
        }
        ++seen;
    }
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(raised.empty());
}

/* Stand-ins for the print system's commands, on PATH while it lives. */
struct PrintSystemStandIns {
    std::string bin;
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    explicit PrintSystemStandIns(const std::string& root) : bin(root + "/bin") {
        std::filesystem::create_directories(bin);
        setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    }
    ~PrintSystemStandIns() { setenv("PATH", old_path.c_str(), 1); }
    void script(const std::string& name, const std::string& body) const {
        std::ofstream(bin + "/" + name) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(bin + "/" + name, std::filesystem::perms::owner_all);
    }
};

/* What lpoptions says of a queue that takes jobs. */
const char* const QUEUE_TAKES_JOBS =
    "copies=1 device-uri=socket://10.0.0.7 printer-info='Office printer' printer-is-accepting-jobs=true "
    "printer-location printer-state=3 printer-state-reasons=none printer-type=4164";

/* The default queue: lpstat names it at each ready check (never at set-up),
 * and lp gets the job on its input with that destination. */
TEST_F(PrinterTest, DefaultQueueThroughLpstatAndLp) {
    PrintSystemStandIns stand_ins(root);
    auto script = [&](const std::string& name, const std::string& body) { stand_ins.script(name, body); };
    script("lp", "echo \"$@\" > " + root + "/lp.args; cat >> " + root + "/lp.out");
    script("lpoptions", std::string("[ \"$1 $2\" = \"-p office-1\" ] || exit 1; echo \"") + QUEUE_TAKES_JOBS + "\"");

    MachineOptions options;
    options.printer_queue = true;
    fixture::machine("C=" + root, root, options);
    EXPECT_EQ(sys_printer_status() & 0x80, 0);  // no lpstat yet: no queue
    script("lpstat", "echo 'system default destination: office-1'");
    EXPECT_EQ(sys_printer_status(), 0x90);      // found at the check, not at set-up
    sys_fprintf(sys_printer(), "Directory of C:\\:\n\n\xC4\n");
    sys_fprintf(sys_printer(), "\f");
    EXPECT_EQ(read_file(root + "/lp.out"), "Directory of C:\\:\n\n\xE2\x94\x80\n\f");
    EXPECT_EQ(read_file(root + "/lp.args"), "-s -d office-1\n");
    EXPECT_TRUE(raised.empty());

    // The queue is removed, or lpstat fails: not ready again.
    script("lpstat", "echo 'no system default destination'");
    EXPECT_EQ(sys_printer_status() & 0x80, 0);
    script("lpstat", "echo 'system default destination: x'; exit 1");
    EXPECT_EQ(sys_printer_status() & 0x80, 0);
    // lp fails: one printer error for the job.
    script("lpstat", "echo 'system default destination: gone'");
    script("lpoptions", std::string("echo \"") + QUEUE_TAKES_JOBS + "\"");
    script("lp", "cat > /dev/null; exit 1");
    EXPECT_EQ(sys_printer_status(), 0x90);
    sys_fprintf(sys_printer(), "line\n");
    EXPECT_LT(sys_fprintf(sys_printer(), "\f"), 0);
    EXPECT_EQ(raised.size(), 1u);
}

/* The default queue is ready only while it takes jobs: not stopped, not
 * rejecting, no reason that its device is off line or in error, and
 * lpoptions answering.  A quoted value never passes for another word. */
TEST_F(PrinterTest, AStoppedQueueIsNotReady) {
    PrintSystemStandIns stand_ins(root);
    stand_ins.script("lpstat", "echo 'system default destination: office'");
    struct Case {
        const char* what;
        const char* lpoptions;  /* the stand-in's body */
        bool ready;
        bool hangs = false;     /* only the limit ends it: on the racing clock */
    };
    const std::string takes = std::string("echo \"") + QUEUE_TAKES_JOBS + "\"";
    const Case cases[] = {
        {"idle", takes.c_str(), true},
        {"printing", "echo 'printer-is-accepting-jobs=true printer-state=4 printer-state-reasons=none'", true},
        {"a warning", "echo 'printer-state=3 printer-state-reasons=toner-low-warning,cups-waiting-for-job-completed'",
         true},
        {"disabled", "echo 'printer-is-accepting-jobs=true printer-state=5 printer-state-reasons=paused'", false},
        {"rejecting jobs", "echo 'printer-is-accepting-jobs=false printer-state=3 printer-state-reasons=none'", false},
        {"device off line", "echo 'printer-state=3 printer-state-reasons=offline-report'", false},
        {"out of paper", "echo 'printer-state=4 printer-state-reasons=toner-low-warning,media-empty-error'", false},
        {"stopped, a quoted word after it", "echo \"printer-state=5 printer-info='x printer-state=3'\"", false},
        {"idle, a quoted and an escaped word after it",
         "echo \"printer-state=3 printer-info='y printer-state=5' printer-location=a\\\\ printer-state=5\"", true},
        {"lpoptions fails", "echo 'printer-state=3'; exit 1", false},
        {"lpoptions says nothing", "true", false},
        {"lpoptions hangs", "exec sleep 30", false, true},
    };
    MachineOptions options;
    options.printer_queue = true;
    fixture::machine("C=" + root, root, options);
    const std::string asked = root + "/lpoptions-asked";
    for (const Case& c : cases) {
        stand_ins.script("lpoptions", c.hangs ? "echo > " + asked + "; " + c.lpoptions : std::string(c.lpoptions));
        std::remove(asked.c_str());
        /* lpstat answers within the limit on the host's clock; a hanging
         * lpoptions meets the limit on the racing clock */
        std::optional<fixture::ClockRacer> racer;
        if (c.hangs) {
            plat_set_printer_stall_limit(LONG_LIMIT_MS);
            racer.emplace(asked, RACING_STEP_MS);
        }
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ((sys_printer_status() & 0x80) != 0, c.ready) << c.what;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 10.0) << c.what;  // the limit is 1 s here, or passed at once
        if (racer) {
            racer.reset();
            std::printf("%s: %.2f s\n", c.what, seconds);
        }
        limit_back();
    }
}

/* A write while the error indicator is still set after a fault goes on
 * after Abort: the rest of the job up to its form feed is dropped without a
 * second error; the next job prints.  After sys_clearerr the job is sent
 * again from its start. */
TEST_F(PrinterTest, AfterAFaultClearerrRetriesTheJobAndNoClearerrDropsIt) {
    std::string out = root + "/jobs.txt", flag = root + "/flag";
    use_printer("|if [ -e " + flag + " ]; then cat >> " + out + "; else touch " + flag + "; fi");
    sys_fprintf(sys_printer(), "one\n");
    EXPECT_LT(sys_fprintf(sys_printer(), "two\n\f"), 0);  // the command read nothing
    ASSERT_EQ(raised.size(), 1u);
    sys_clearerr(sys_printer());
    EXPECT_EQ(sys_fprintf(sys_printer(), "two\n\f"), 5);
    EXPECT_EQ(read_file(out), "one\ntwo\n\f");

    use_printer("|true");
    raised.clear();
    std::string line(100, 'x');
    int failures = 0;
    for (int i = 0; i < 2000; ++i) failures += sys_fprintf(sys_printer(), "%s\n", line.c_str()) < 0;
    EXPECT_EQ(failures, 1);  // 200 KB to a command that never reads: one error
    EXPECT_EQ(sys_fprintf(sys_printer(), "\f"), 1);
    EXPECT_EQ(raised.size(), 1u);
}

}  // namespace
