// SPDX-License-Identifier: MIT
/* Headless sessions of P against printers that fail as Linux printers do:
 * commands that exit without reading, exit non-zero, are not found or not
 * executable, sleep, or stop reading halfway; printer files in a missing
 * directory, without permission or on a full disk.  Each case gives its
 * prompts and the bytes that arrive.  A command takes the job whole (one
 * prompt per failed attempt, never one per line; Retry sends the job again
 * from its start); a file takes it a group at a time (each failing group
 * asks; Retry writes that group again in place of its cut-off part, Abort
 * goes on with the next).  Then one tree printout and one directory
 * printout byte for byte in UTF-8, cp437 and ASCII. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "platform/console_backends.h"
#include "platform/machine_hooks.h"
#include "tests/support/demo_session.h"
#include "tests/support/fixture.h"

using namespace demo_session;

namespace {

/* The critical errors seen, and the prompt at which a full disk gets room
 * again (0 = never). */
struct PromptsSeen {
    std::vector<std::string> lines;
    size_t room_at = 0;
};
PromptsSeen prompts;

void counting_handler(unsigned code, unsigned status, const uint8_t* header) {
    prompts.lines.push_back(critical_error_line(code, status, header));
    if (prompts.lines.size() == prompts.room_at) plat_set_printer_file_limit(-1);
    critical_error_handler(code, status, header);
}

const char* const ALPHA_LINE = " ALPHA     .TXT    01:07 pm    03-05-24        1234    _____A";
const char* const BETA_LINE = " BETA              12:15 am    12-31-99           0    _____A";
const std::string JOB = std::string("Directory of C:\\:\n\n") + ALPHA_LINE + "\n" + BETA_LINE + "\n\f";

struct PrintFaults : ::testing::Test {
    TempTree tree{"faults"};
    TempTree spool{"faults-spool"};
    MainLoop loop{};
    std::string setting;

    void SetUp() override {
        fixture::make_file(tree.path("alpha.txt"), 1234, fixture::utc(2024, 3, 5, 13, 7));
        fixture::make_file(tree.path("beta"), 0, fixture::utc(1999, 12, 31, 0, 15));
        plat_set_printer_stall_limit(500);
    }
    void TearDown() override {
        close_session(loop);
        plat_set_printer_stall_limit(0);
        plat_reset_faults();
        prompts = PromptsSeen{};
        sys_set_critical_handler(critical_error_handler);
    }
    /* {OUT}, {FLAG}, {PID} and {DIR} name files of the spool directory. */
    std::string expand(std::string text) const {
        const std::pair<const char*, std::string> names[] = {
            {"{OUT}", spool.path("out")}, {"{FLAG}", spool.path("flag")},
            {"{PID}", spool.path("pid")}, {"{DIR}", spool.root}};
        for (const auto& [key, value] : names)
            for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, std::strlen(key), value);
        return text;
    }
    void start(const std::string& printer) {
        close_session(loop);
        setting = printer;
        MachineOptions options;
        options.printer = setting.c_str();
        options.printer_charset = "cp437";
        open_machine("C=" + tree.root, tree.root, options);
        ASSERT_TRUE(start_loop(loop));
        record_row25();
        prompts.lines.clear();
        sys_set_critical_handler(counting_handler);
    }
};

/* first_thirty: the heading and 11 bytes of the ALPHA line; past_alpha:
 * those, then the job from the BETA line on. */
enum class Arrives { nothing, job, first_ten, first_thirty, past_alpha };

struct FaultCase {
    const char* what;
    const char* printer;       /* OSTREL_PRINTER, expanded */
    const char* answers;       /* the answer at each prompt, in order */
    Arrives arrives;           /* what {OUT} holds afterwards (after "old|" for a file) */
    bool not_ready = false;
    long long file_limit = -1; /* a full disk: the printer file cannot grow past this */
    size_t room_at = 0;        /* the disk gets room at this prompt */
    bool takes_nothing = false; /* only the stall limit ends it: a minute, on a racing clock once {PID} is written */
};

constexpr int LONG_LIMIT_MS = 60000;

const FaultCase FAULT_CASES[] = {
    {"prints", "|cat > {OUT}", "", Arrives::job},
    {"exits 0 without reading", "|true", "a", Arrives::nothing},
    {"exits 0 without reading, Retry", "|true", "ra", Arrives::nothing},
    {"exits 3 at once", "|exit 3", "a", Arrives::nothing},
    {"exits 1 after reading: each attempt gets the whole job", "|cat > {OUT}; exit 1", "rra", Arrives::job},
    {"not found", "|ostrel-no-such-command", "a", Arrives::nothing},
    {"not executable", "|{DIR}/not-executable", "a", Arrives::nothing},
    {"sleeps", "|echo $$ > {PID}; exec sleep 30", "a", Arrives::nothing, false, -1, 0, true},
    {"stops reading halfway", "|dd bs=1 count=10 of={OUT} 2>/dev/null", "a", Arrives::first_ten},
    {"fails once, Retry prints the job once",
     "|if [ -e {FLAG} ]; then cat > {OUT}; else touch {FLAG}; exit 1; fi", "r", Arrives::job},
    {"reads nothing once, Retry prints the job once",
     "|if [ -e {FLAG} ]; then cat > {OUT}; else touch {FLAG}; fi", "r", Arrives::job},
    {"empty command", "|", "", Arrives::nothing, true},
    {"file in a missing directory", "{DIR}/no/such/out", "", Arrives::nothing, true},
    {"file prints", "{OUT}", "", Arrives::job},
    {"full disk, Abort: what got out stays, each later group asks", "{OUT}", "aaa", Arrives::first_thirty,
     false, 34},
    {"full disk, Retry while full, then Abort", "{OUT}", "rraaa", Arrives::first_thirty, false, 34},
    {"full disk, space freed, Retry writes the cut line once", "{OUT}", "r", Arrives::job, false, 34, 1},
    {"full disk, space freed, Abort goes on with the next line", "{OUT}", "a", Arrives::past_alpha, false, 34,
     1},
    {"full disk, Abort, space freed, Retry writes the next line", "{OUT}", "ar", Arrives::past_alpha, false,
     34, 2},
};

TEST_F(PrintFaults, CommandAndFileFaults) {
    fixture::make_file(spool.path("not-executable"), 10);
    for (const FaultCase& c : FAULT_CASES) {
        SCOPED_TRACE(c.what);
        std::remove(spool.path("out").c_str());
        std::remove(spool.path("flag").c_str());
        std::remove(spool.path("pid").c_str());
        bool file = c.printer[0] != '|';
        if (file && !c.not_ready) std::ofstream(spool.path("out")) << "old|";
        start(expand(c.printer));
        plat_set_printer_file_limit(c.file_limit);
        prompts.room_at = c.room_at;
        std::vector<KeyPress> keys;
        if (!c.not_ready) keys.push_back(key_char('n'));  // the Y/N question
        else keys.push_back(key_enter);                   // the error line waits
        for (const char* a = c.answers; *a; ++a) keys.push_back(key_char(*a));
        for (const KeyPress& k : keys) con_script_key(static_cast<char>(k.ch), k.scan, k.shift);
        std::optional<fixture::ClockRacer> racer;
        if (c.takes_nothing) {
            plat_set_printer_stall_limit(LONG_LIMIT_MS);
            racer.emplace(spool.path("pid"), LONG_LIMIT_MS / 3);
        }
        auto started = std::chrono::steady_clock::now();
        press(loop, key_char('p'));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (racer) {
            racer.reset();
            plat_set_printer_stall_limit(500);
            EXPECT_LT(seconds, 20.0) << "the limit was not met on the racing clock";
            std::printf("%s: %.2f s\n", c.what, seconds);
        }

        EXPECT_EQ(prompts.lines.size(), std::strlen(c.answers));
        for (const std::string& line : prompts.lines) EXPECT_NE(line.find("PROBLEM WITH PRINTER"), std::string::npos) << line;
        bool error_line = false;
        for (const std::string& r : row25_log) error_line = error_line || r.rfind(" ERR: Printer NOT ready : ", 0) == 0;
        EXPECT_EQ(error_line, c.not_ready);
        EXPECT_EQ(con_script_pending(), 0u);
        EXPECT_EQ(con_script_overrun(), 0u);
        EXPECT_EQ(printing_flag, 0);
        EXPECT_EQ(retry_flag, 0);

        std::string expected;
        if (c.arrives == Arrives::job) expected = JOB;
        if (c.arrives == Arrives::first_ten) expected = JOB.substr(0, 10);
        if (c.arrives == Arrives::first_thirty) expected = JOB.substr(0, 30);
        if (c.arrives == Arrives::past_alpha) expected = JOB.substr(0, 30) + JOB.substr(JOB.find(" BETA"));
        if (file && !c.not_ready) expected = "old|" + expected;
        EXPECT_EQ(fixture::read_file(spool.path("out")), expected);

        // A command the printer gave up on is no longer running.
        std::string pid = fixture::read_file(spool.path("pid"));
        if (!pid.empty()) {
            while (!pid.empty() && pid.back() == '\n') pid.pop_back();
            EXPECT_FALSE(std::filesystem::exists("/proc/" + pid)) << "command " << pid << " still runs";
        }
    }
}

/* The printer file is there but cannot be opened for writing. */
TEST_F(PrintFaults, FileWithoutPermissionIsNotReady) {
    std::string path = spool.path("read-only");
    std::ofstream(path) << "old|";
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    if (FILE* probe = std::fopen(path.c_str(), "a")) {
        std::fclose(probe);  // the superuser writes anyway: take a file nobody may write
        path = "/sys/kernel/notes";
        if (FILE* again = std::fopen(path.c_str(), "a")) {
            std::fclose(again);
            GTEST_SKIP() << "no file here refuses writing to this user";
        }
    }
    start(path);
    con_script_key(13, SCAN_ENTER, 0);
    press(loop, key_char('p'));
    bool error_line = false;
    for (const std::string& r : row25_log) error_line = error_line || r.rfind(" ERR: Printer NOT ready : ", 0) == 0;
    EXPECT_TRUE(error_line);
    EXPECT_TRUE(prompts.lines.empty());
    EXPECT_EQ(con_script_pending(), 0u);
}

/* Drive C: with a name outside ASCII (CAFÉ.TXT) and a tree of three
 * directories, printed in each character set. */
struct PrintCharsets : PrintFaults {
    void SetUp() override {
        PrintFaults::SetUp();
        std::remove(tree.path("alpha.txt").c_str());
        fixture::make_file(tree.path("CAF\xC3\x89.TXT"), 77, fixture::utc(2024, 3, 5, 13, 7));
        fixture::make_dir(tree.path("x/y"), fixture::utc(2020, 1, 2, 3, 4));
        fixture::make_dir(tree.path("x"), fixture::utc(2020, 1, 2, 3, 4));
        fixture::make_dir(tree.path("z"), fixture::utc(2020, 1, 2, 3, 4));
    }
    /* The printout with the answer Y; with fake_root, C:\ lists those
     * entries and the answer is N. */
    std::string print(const char* charset, bool tree_view, const std::vector<FakeEntry>* fake_root = nullptr) {
        std::remove(spool.path("out").c_str());
        close_session(loop);
        setting = spool.path("out");
        MachineOptions options;
        options.printer = setting.c_str();
        options.printer_charset = charset;
        open_machine("C=" + tree.root, tree.root, options);
        if (fake_root) plat_fake_dir("C:\\", fake_root->data(), fake_root->size());
        EXPECT_TRUE(start_loop(loop));
        if (tree_view) press(loop, key_char('t'));
        KeyPress answer = key_char(fake_root ? 'n' : 'y');
        con_script_key(static_cast<char>(answer.ch), answer.scan, answer.shift);
        press(loop, key_char('p'));
        return fixture::read_file(spool.path("out"));
    }
};

/* Names that hold every character of the code page but the 0 that ends a
 * name (the dot as the separator): in each set every line of the directory
 * printout has the 61 columns of its row and its line feed, 62 bytes in
 * ASCII and cp437, 62 characters in UTF-8. */
TEST_F(PrintCharsets, EveryCharacterKeepsTheColumnsOfADirectoryLine) {
    std::string rest;
    for (int b = 1; b < 256; ++b)
        if (b != '.') rest += static_cast<char>(b);
    std::vector<std::string> names;
    for (size_t at = 0; at < rest.size(); at += 11)
        names.push_back(rest.substr(at, 8) + (at + 8 < rest.size() ? "." + rest.substr(at + 8, 3) : ""));
    std::vector<FakeEntry> entries;
    for (const std::string& n : names) entries.push_back({n.c_str(), 0x20, 0x69A0, 0x5865, 12345});
    for (const char* charset : {"ascii", "cp437", "utf-8"}) {
        SCOPED_TRACE(charset);
        std::string printed = print(charset, false, &entries);
        const std::string heading = "Directory of C:\\:\n\n";
        ASSERT_EQ(printed.compare(0, heading.size(), heading), 0) << printed.substr(0, 40);
        ASSERT_EQ(printed.back(), '\f');
        std::string body = printed.substr(heading.size(), printed.size() - heading.size() - 1);
        size_t lines = 0;
        for (size_t at = 0; at < body.size(); ++lines) {
            size_t end = body.find('\n', at);
            ASSERT_NE(end, std::string::npos) << body.substr(at);
            std::string line = body.substr(at, end + 1 - at);
            size_t columns = line.size();
            if (std::strcmp(charset, "utf-8") == 0) {
                columns = 0;
                for (char ch : line) columns += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
            }
            EXPECT_EQ(columns, 62u) << line;
            at = end + 1;
        }
        EXPECT_EQ(lines, names.size());
    }
}

TEST_F(PrintCharsets, TreeAndDirectoryPrintoutsInEachSet) {
    struct Case {
        const char* charset;
        const char* tree;
        const char* dir;
    };
    const Case cases[] = {
        {"cp437",
         "Directory Tree of Drive C:\n\n\r <ROOT>\n\r  \xC7\xC4 X\n\r  \xBA  \xD3\xC4 Y\n\r  \xD3\xC4 Z\n\r\f",
         "Directory of C:\\:\n\n\r"
         " X          dir    03:04 am    01-02-20           0    ____D_\n\r"
         " Z          dir    03:04 am    01-02-20           0    ____D_\n\r"
         " BETA              12:15 am    12-31-99           0    _____A\n\r"
         " CAF\x90{TAIL}  .TXT    01:07 pm    03-05-24          77    _____A\n\r\f"},
        {"utf-8",
         "Directory Tree of Drive C:\n\n\r <ROOT>\n\r  \xE2\x95\x9F\xE2\x94\x80 X\n\r"
         "  \xE2\x95\x91  \xE2\x95\x99\xE2\x94\x80 Y\n\r  \xE2\x95\x99\xE2\x94\x80 Z\n\r\f",
         "Directory of C:\\:\n\n\r"
         " X          dir    03:04 am    01-02-20           0    ____D_\n\r"
         " Z          dir    03:04 am    01-02-20           0    ____D_\n\r"
         " BETA              12:15 am    12-31-99           0    _____A\n\r"
         " CAF\xC3\x89{TAIL}  .TXT    01:07 pm    03-05-24          77    _____A\n\r\f"},
        {"ascii",
         "Directory Tree of Drive C:\n\n\r <ROOT>\n\r  +- X\n\r  |  +- Y\n\r  +- Z\n\r\f",
         "Directory of C:\\:\n\n\r"
         " X          dir    03:04 am    01-02-20           0    ____D_\n\r"
         " Z          dir    03:04 am    01-02-20           0    ____D_\n\r"
         " BETA              12:15 am    12-31-99           0    _____A\n\r"
         " CAFE{TAIL}  .TXT    01:07 pm    03-05-24          77    _____A\n\r\f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(print(c.charset, true), c.tree);
        std::string printed = print(c.charset, false);
        // The 8.3 name's alias tail (if any) is the short-name mapper's: taken
        // from the list, it is ASCII and the same in every set.
        std::string tail = "?";
        for (const FileEntry* e = loop.dir_list; e; e = e->next)
            if (std::strncmp(e->name, "CAF\x90", 4) == 0) tail = e->name + 4;
        tail.resize(4, ' ');
        std::string expected = c.dir;
        expected.replace(expected.find("{TAIL}"), 6, tail);
        EXPECT_EQ(printed, expected);
    }
}

}  // namespace
