// SPDX-License-Identifier: MIT
/* Large directory lists read with the worker pool give what one thread
 * gives: a directory big enough for the spread path, with every kind of
 * entry (links dangling, to directories and to files, a FIFO, read-only,
 * hidden, a sparse file over 2 GiB, dates before 1980 and after 2107, case
 * duplicates, long names), some of them removed or changed between the
 * readdir and the status calls, listed with several patterns and masks
 * and in two time zones, on one thread and on eight; and a find with a
 * critical error injected behaves the same on both. */
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/find_rows.h"
#include "tests/support/fixture.h"

namespace {

using Row = fixture::FindRow;

std::vector<Row> list(const char* pattern, int mask) {
    return fixture::find_rows(pattern, mask);
}

/* Threads of this process: the pool's workers exist only once it was used. */
size_t process_threads() {
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* d = readdir(tasks))
            if (d->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}

/* Over the sizes that spread the status calls, the 8.3 name work (aliases
 * too) and the sorts. */
constexpr int fillers = 5000;
const time_t when = fixture::utc(2001, 2, 3, 14, 25, 36);

void set_mtime(const std::string& path, time_t mtime) {
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

/* What another process does between the readdir and the status calls:
 * removes a file, a long-named file, a directory and a link, and turns a
 * file into a directory.  The directory's own time is set back, so that
 * "." reads the same in every run. */
void change_big(void* context) {
    const std::string& big = *static_cast<const std::string*>(context);
    unlink((big + "/gone1.txt").c_str());
    unlink((big + "/Gone long name 2.txt").c_str());
    rmdir((big + "/gone_dir").c_str());
    unlink((big + "/gone_link").c_str());
    unlink((big + "/swap.txt").c_str());
    fixture::make_dir(big + "/swap.txt", when);
    set_mtime(big, when);
}

class SpreadFindTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("spread");
        big = root + "/big";
        fixture::make_dir(big);
        for (int i = 0; i < fillers; ++i) {
            /* long names that need aliases, a plain one in ten, a directory now and then; times seconds apart */
            std::string name = i % 10 != 1 ? "Long file name " + std::to_string(i) + ".text" : "f" + std::to_string(i) + ".dat";
            if (i % 97 == 0) fixture::make_dir(big + "/" + name, when + i);
            else fixture::make_file(big + "/" + name, static_cast<size_t>(i % 13), when + 7 * (i % 50));
        }
        fixture::make_file(big + "/ro.txt", 3, when);
        chmod((big + "/ro.txt").c_str(), 0444);
        fixture::make_file(big + "/.hidden", 5, when);
        fixture::make_dir(big + "/.hdir", when);
        fixture::make_file(big + "/old.txt", 1, fixture::utc(1975, 6, 1));
        fixture::make_file(big + "/future.txt", 1, fixture::utc(2150, 6, 1));
        fixture::make_file(big + "/huge.bin");
        EXPECT_EQ(truncate((big + "/huge.bin").c_str(), 3LL << 30), 0);  /* sparse: no disk used */
        fixture::make_dir(big + "/target", when);
        fixture::make_file(big + "/target.txt", 42, when);
        EXPECT_EQ(symlink("target", (big + "/to_dir").c_str()), 0);
        EXPECT_EQ(symlink("target.txt", (big + "/to_file").c_str()), 0);
        EXPECT_EQ(symlink("nowhere", (big + "/dangling").c_str()), 0);
        EXPECT_EQ(symlink("loop", (big + "/loop").c_str()), 0);
        EXPECT_EQ(mkfifo((big + "/fifo").c_str(), 0644), 0);
        for (const char* name : {"Readme.TXT", "README.txt", "readme.txt"}) fixture::make_file(big + "/" + name, 2, when);
        set_mtime(root, when);
    }
    void TearDown() override {
        plat_between_readdir_and_stat(nullptr, nullptr);
        plat_reset_faults();
        sys_set_critical_handler(nullptr);
        unsetenv("TZ");
        setenv("TZ", "UTC", 1);
        tzset();
        fixture::remove_tree(root);
    }

    /* The entries the hook removes or changes, as they were. */
    void make_changing() {
        rmdir((big + "/swap.txt").c_str());
        fixture::make_file(big + "/gone1.txt", 1, when);
        fixture::make_file(big + "/Gone long name 2.txt", 1, when);
        fixture::make_dir(big + "/gone_dir", when);
        unlink((big + "/gone_link").c_str());
        EXPECT_EQ(symlink("target.txt", (big + "/gone_link").c_str()), 0);
        fixture::make_file(big + "/swap.txt", 9, when);
        set_mtime(big, when);
    }

    void machine(int threads) {
        MachineOptions options;
        options.threads = threads;
        fixture::machine("C=" + root, root, options);
    }

    /* The list on a machine of threads, with the directory changed between
     * its readdir and its status calls. */
    std::vector<Row> changed_list(int threads, const char* pattern, int mask) {
        machine(threads);
        make_changing();
        plat_between_readdir_and_stat(change_big, &big);
        return list(pattern, mask);
    }

    std::string root, big;
};

const Row* entry(const std::vector<Row>& rows, const std::string& name) {
    for (const Row& r : rows)
        if (r.name == name) return &r;
    return nullptr;
}

TEST_F(SpreadFindTest, EveryEntryAsOneThreadGivesIt) {
    machine(1);
    size_t alone = process_threads();
    std::vector<Row> one = changed_list(1, "C:\\BIG\\*.*", 0x3F);
    EXPECT_EQ(process_threads(), alone) << "one thread has no workers";
    std::vector<Row> eight = changed_list(8, "C:\\BIG\\*.*", 0x3F);
    EXPECT_GT(process_threads(), alone) << "the list of eight threads did not use the pool";
    EXPECT_EQ(one, eight);

    /* what both give, entry by entry */
    for (const std::vector<Row>* rows : {&one, &eight}) {
        ASSERT_GE(rows->size(), 2u);
        EXPECT_EQ((*rows)[0].name, ".");
        EXPECT_EQ((*rows)[1].name, "..");
        /* the fillers, 16 others, the 5 changing ones but the 4 gone, the dots */
        EXPECT_EQ(rows->size(), static_cast<size_t>(fillers) + 16 + 5 - 4 + 2);
        struct Expected {
            const char* name;
            int attrib;
            uint32_t size;
        };
        const Expected expected[] = {
            {"RO.TXT", 0x21, 3},       {"HUGE.BIN", 0x20, 0x7FFFFFFF}, {"FIFO", 0x24, 0},
            {"TO_DIR", 0x14, 0},       {"TO_FILE", 0x20, 42},          {"DANGLING", 0x20, 0},
            {"LOOP", 0x20, 0},         {"TARGET", 0x10, 0},            {"README.TXT", 0x20, 2},
            {"F1.DAT", 0x20, 1},       {"F291.DAT", 0x10, 0},
        };
        for (const Expected& e : expected) {
            const Row* r = entry(*rows, e.name);
            ASSERT_NE(r, nullptr) << e.name;
            EXPECT_EQ(r->attrib, e.attrib) << e.name;
            EXPECT_EQ(r->size, e.size) << e.name;
        }
        /* 4,500 long names of one basis: 9 + 90 + 900 aliases, then 4 digits */
        EXPECT_NE(entry(*rows, "LON~4500.TEX"), nullptr);
        EXPECT_EQ(entry(*rows, "LON~4501.TEX"), nullptr);
        EXPECT_EQ(entry(*rows, "OLD.TXT")->date, (1 << 5) | 1);
        EXPECT_EQ(entry(*rows, "FUTURE.TXT")->date, (127 << 9) | (12 << 5) | 31);
        EXPECT_EQ(entry(*rows, "RO.TXT")->date, ((2001 - 1980) << 9) | (2 << 5) | 3);
        EXPECT_EQ(entry(*rows, "RO.TXT")->time, (14 << 11) | (25 << 5) | 18);
        std::set<int> hidden;
        for (const Row& r : *rows) {
            EXPECT_NE(r.name.substr(0, 4), "GONE") << "removed before its status was read: " << r;
            if (r.attrib & 0x02) hidden.insert(r.attrib);
        }
        EXPECT_EQ(hidden, (std::set<int>{0x12, 0x22}));
        ASSERT_NE(entry(*rows, "SWAP.TXT"), nullptr);
        EXPECT_NE(entry(*rows, "SWAP.TXT")->attrib & 0x10, 0) << "a directory by the time of its status call";
    }
}

/* Patterns, masks and zones: each listed on one thread and on eight. */
TEST_F(SpreadFindTest, PatternsMasksAndZonesAsOneThreadGivesThem) {
    struct Case {
        const char* pattern;
        int mask;
        const char* zone;
        size_t at_least;  /* entries the list must have, so that it shows something */
    };
    const Case cases[] = {
        {"C:\\BIG\\*.*", 0x3F, "Europe/Berlin", fillers},
        {"C:\\BIG\\*.*", 0x00, "UTC", fillers * 9 / 10},  /* normal files only */
        {"C:\\BIG\\*.*", 0x16, "UTC", fillers},         /* hidden, system and directories too */
        {"C:\\BIG\\*.TEX", 0x3F, "UTC", fillers / 2},   /* the long names' aliases */
        {"C:\\BIG\\F1*.DAT", 0x3F, "UTC", 100},
        {"C:\\BIG\\LONG~1*.*", 0x3F, "America/New_York", 100},
        {"C:\\BIG\\NONE*.*", 0x3F, "UTC", 0},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        std::vector<Row> one = changed_list(1, c.pattern, c.mask);
        std::vector<Row> eight = changed_list(8, c.pattern, c.mask);
        EXPECT_EQ(one, eight) << c.pattern << " mask " << c.mask << " in " << c.zone;
        EXPECT_GE(one.size(), c.at_least) << c.pattern << " mask " << c.mask;
        for (const Row& r : one) EXPECT_EQ(r.attrib & ~c.mask & 0x16, 0) << c.pattern << ": " << r;
    }
}

struct Raised {
    unsigned code;
    unsigned status;
};
std::vector<Raised> raised;
int retry = 0;
int retry_answer = 0;

void handler(unsigned code, unsigned status, const uint8_t*) {
    raised.push_back({code, status});
    retry = retry_answer;
    sys_fail_call(-1);
}

/* What a program sees of a list with a critical error injected at the
 * nth find call: each call's result and errno, the names delivered, and
 * the errors raised; Retry repeats the interrupted call. */
std::vector<std::string> transcript(unsigned nth, int answer) {
    raised.clear();
    retry_answer = answer;
    sys_set_critical_handler(handler);
    plat_inject_critical(FaultSite::find, nth, 2, 2);
    std::vector<std::string> lines;
    FindBlock block{};
    int rc;
    do {
        retry = 0;
        rc = sys_find_first("C:\\BIG\\*.*", 0x3F, &block);
        lines.push_back("first " + std::to_string(rc) + (rc ? " errno " + std::to_string(errno) : " " + std::string(block.name)));
    } while (retry);
    for (int failures = 0; rc == 0 || (failures < 3 && errno == 1); ++failures) {
        do {
            retry = 0;
            rc = sys_find_next(&block);
        } while (retry);
        lines.push_back(rc ? "next errno " + std::to_string(errno) : "next " + std::string(block.name));
        if (rc == 0) failures = -1;
    }
    for (const Raised& r : raised) lines.push_back("raised " + std::to_string(r.code) + " " + std::to_string(r.status));
    sys_set_critical_handler(nullptr);
    return lines;
}

TEST_F(SpreadFindTest, CriticalErrorsAsOneThreadGivesThem) {
    struct Case {
        unsigned nth;
        int answer;  /* 1 Retry, 0 Abort */
    };
    const Case cases[] = {{1, 0}, {1, 1}, {2, 1}, {700, 1}, {700, 0}};
    for (const Case& c : cases) {
        machine(1);
        std::vector<std::string> one = transcript(c.nth, c.answer);
        machine(8);
        std::vector<std::string> eight = transcript(c.nth, c.answer);
        EXPECT_EQ(one, eight) << "fault at call " << c.nth << (c.answer ? ", Retry" : ", Abort");
        EXPECT_EQ(one.back(), "raised 2 2") << "fault at call " << c.nth;
        EXPECT_GT(one.size(), c.answer ? static_cast<size_t>(fillers) : c.nth) << "fault at call " << c.nth;
    }
}

}  // namespace
