// SPDX-License-Identifier: MIT
/* Reading ahead of the tree scan: a directory prepared by a worker and
 * changed on the host before the scan gets to it is read again, exactly
 * as on one thread; a finished or cancelled scan leaves no handle open;
 * a forked child scans on its own. */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lib/ostrel.h"
#include "platform/machine/base/clock.h"
#include "platform/disk.h"
#include "platform/machine/dirs/dir_stamp.h"
#include "platform/machine/dirs/read_ahead.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"

namespace {

namespace fs = std::filesystem;

/* "NAME NAME ..." of a find with the scan's mask, or "error N". */
std::string scan_find(const std::string& pattern) {
    FindBlock block;
    std::string out;
    int rc = sys_find_first(pattern.c_str(), ATTR_DIRECTORY, &block);
    if (rc != 0) return "error " + std::to_string(errno);
    for (; rc == 0; rc = sys_find_next(&block)) {
        if (block.name[0] == '.') continue;
        if (!out.empty()) out += ' ';
        out += block.name;
    }
    return out;
}

size_t open_handles() {
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

/* True when the workers, once caught up, have read at least n more
 * directories than before. */
bool workers_read(unsigned long before, unsigned long n) {
    read_ahead_wait_idle();
    return read_ahead_reads() >= before + n;
}

/* Sets back the times of every directory below dir, so that the tree is
 * settled at once and a change made later moves a stamp. */
void age(const std::string& dir) {
    auto old = fs::file_time_type::clock::now() - std::chrono::seconds(100);
    fs::last_write_time(dir, old);
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_directory() && !e.is_symlink()) fs::last_write_time(e.path(), old);
}

/* Descriptors the process's table holds now (FDSize), -1 when unknown. */
long descriptor_table_size() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("FDSize:", 0) == 0) return std::stol(line.substr(7));
    return -1;
}

class ReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("readahead");
        for (const char* d : {"a/b/c", "a/b/d", "e/f", "g", "long directory name/h"}) fixture::make_dir(root + "/" + d);
        age(root);
    }
    void TearDown() override {
        read_ahead_wait_at_takes(false);
        clock_set(ClockSetting{});
        fixture::remove_tree(root);
    }
    void machine(int threads) {
        MachineOptions options;
        options.threads = threads;
        fixture::machine("C=" + root, root, options);
        /* the stamps set back are settled; the clock stays within one
         * second, so only the stat taken at the scan's find can see a
         * change */
        clock_set(clock_standing(static_cast<int64_t>(time(nullptr)) + 10, 1000));
    }
    std::string root;
};

/* Changes to the host, each made in a fresh copy of the fixture. */
struct Change {
    const char* what;
    std::function<void(const std::string&)> make;
};
const Change changes[] = {
    {"a directory made", [](const std::string& r) { fixture::make_dir(r + "/a/b/new"); }},
    {"a directory removed", [](const std::string& r) { fs::remove(r + "/a/b/c"); }},
    {"a directory replaced under its name",
     [](const std::string& r) {
         fs::rename(r + "/a", r + "/a-old");
         fixture::make_dir(r + "/a/x");
     }},
    {"a directory's name taken by a file",
     [](const std::string& r) {
         fs::rename(r + "/e", r + "/e-old");
         fixture::make_file(r + "/e");
     }},
    {"the long name's alias moved", [](const std::string& r) {
         fixture::make_dir(r + "/long directory name 2");
         fs::rename(r + "/long directory name", r + "/zz long directory name");
     }},
};
const std::vector<std::string> finds = {"C:\\A\\*.*", "C:\\A\\B\\*.*", "C:\\A\\B\\C\\*.*", "C:\\E\\*.*",
                                        "C:\\LONGDI~1\\*.*", "C:\\G\\*.*"};

/* A scan's finds: the root, then each of finds, with change made once
 * the root was read (none: no change) and, with ahead, once the workers
 * have read every directory below it. */
std::vector<std::string> scan_finds(const std::string& root, const Change* change, bool ahead) {
    unsigned long before = read_ahead_reads();
    std::vector<std::string> seen = {scan_find("C:\\*.*")};
    if (ahead) {
        EXPECT_TRUE(workers_read(before, 8));
    }
    if (change) change->make(root);
    for (const std::string& f : finds) seen.push_back(f + ": " + scan_find(f));
    return seen;
}

/* A change made while a scan runs may be seen or not, as in any walk of a
 * live tree, find by find: each gives what reading its directory gave
 * before the change or after it, here with the workers having read every
 * directory ahead before the change.  A change made before a scan starts
 * is seen: the next scan, in the same second of the machine's clock, gives
 * what a fresh machine on one thread gives. */
TEST_F(ReadAheadTest, ChangesDuringAScanMayBeSeenAndTheNextScanSeesThem) {
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        std::vector<std::string> unchanged, changed, ahead, next, fresh;
        for (int run = 0; run < 3; ++run) {
            fixture::remove_tree(root);
            root = fixture::make_temp_dir("readahead");
            for (const char* d : {"a/b/c", "a/b/d", "e/f", "g", "long directory name/h"})
                fixture::make_dir(root + "/" + d);
            age(root);
            machine(run < 2 ? 1 : 4);
            if (run == 0) unchanged = scan_finds(root, nullptr, false);
            if (run == 1) changed = scan_finds(root, &change, false);
            if (run == 2) ahead = scan_finds(root, &change, true);
        }
        age(root);
        next = scan_finds(root, nullptr, true);
        machine(1);
        fresh = scan_finds(root, nullptr, false);
        ASSERT_EQ(ahead.size(), changed.size());
        EXPECT_EQ(ahead[0], unchanged[0]);
        for (size_t i = 1; i < ahead.size(); ++i)
            EXPECT_TRUE(ahead[i] == unchanged[i] || ahead[i] == changed[i])
                << ahead[i] << "; before the change: " << unchanged[i] << "; after it: " << changed[i];
        EXPECT_EQ(next, fresh) << "the next scan";
    }
}

/* Replaces a directory by one moved in from outside the drive when a
 * worker is about to open it, but only once the test lets it go on. */
struct HeldSwap {
    std::string target, intruder, parked;
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, released = false, swapped = false, failed = false;

    static void hook(const char* host_dir, void* context) {
        auto* h = static_cast<HeldSwap*>(context);
        if (h->target != host_dir) return;
        std::unique_lock<std::mutex> hold(h->lock);
        if (h->entered) return;
        h->entered = true;
        h->changed.notify_all();
        h->failed = !h->changed.wait_for(hold, std::chrono::seconds(10), [h] { return h->released; });
        h->failed = h->failed || std::rename(h->target.c_str(), h->parked.c_str()) != 0 ||
                    std::rename(h->intruder.c_str(), h->target.c_str()) != 0;
        h->swapped = true;
        h->changed.notify_all();
    }
    bool wait_until(bool HeldSwap::*flag) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return this->*flag; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    }
};

/* The scan has taken A's list; a worker then opens A\B, which another user
 * has just replaced by a directory from outside the drive.  What the
 * worker read there is not the directory A's list showed, so the scan
 * does not get it, and does not enter what is there now either.  A's
 * hundred sub-directories before B make the workers read B after they
 * handed A over. */
TEST_F(ReadAheadTest, ADirectoryReplacedAsAWorkerOpensItIsNotEntered) {
    std::string drive = fixture::make_temp_dir("readahead-swap");
    std::string outside = fixture::make_temp_dir("readahead-outside");
    for (int i = 0; i < 100; ++i) fixture::make_dir(drive + "/A/A" + std::to_string(100 + i));
    fixture::make_dir(drive + "/A/B/C");
    fixture::make_dir(outside + "/INTRUDER/HIDDEN1");
    age(drive);
    MachineOptions options;
    options.threads = 4;
    fixture::machine("C=" + drive, drive, options);
    clock_set(clock_standing(static_cast<int64_t>(time(nullptr)) + 10, 1000));
    HeldSwap swap;
    swap.target = drive + "/A/B";
    swap.intruder = outside + "/INTRUDER";
    swap.parked = outside + "/parked";
    plat_before_entering(HeldSwap::hook, &swap);
    EXPECT_EQ(scan_find("C:\\*.*"), "A");
    std::string a = scan_find("C:\\A\\*.*");
    EXPECT_EQ(a.substr(a.size() - 2), " B");
    EXPECT_TRUE(swap.wait_until(&HeldSwap::entered)) << "no worker opened A\\B";
    swap.release();
    EXPECT_TRUE(swap.wait_until(&HeldSwap::swapped));
    EXPECT_FALSE(swap.failed);
    EXPECT_EQ(scan_find("C:\\A\\B\\*.*"), "error 3");
    plat_before_entering(nullptr, nullptr);
    fixture::machine("C=" + root, root);
    fixture::remove_tree(drive);
    fixture::remove_tree(outside);
}

/* Tree rows "LEVEL NAME ..." of a whole scan. */
std::string tree_rows() {
    DirNode* tree = build_dir_tree(2);
    std::string rows;
    for (DirNode* n = tree; n; n = n->next) rows += std::to_string(n->level) + n->name + ' ';
    free_dir_tree(tree);
    return rows;
}

/* A whole scan over a static tree gives the one-thread tree and leaves
 * nothing open once it returns; a scan cut short leaves nothing open once
 * its operation ends. */
TEST_F(ReadAheadTest, ScansLeaveNoHandleOpen) {
    for (int i = 0; i < 30; ++i) fixture::make_dir(root + "/wide/d" + std::to_string(i) + "/x/y");
    age(root);
    machine(1);
    std::string one = tree_rows();
    machine(4);
    size_t before = open_handles();
    unsigned long reads = read_ahead_reads();
    read_ahead_wait_at_takes(true);  /* the workers keep ahead, however busy the host is */
    std::string four = tree_rows();
    read_ahead_wait_at_takes(false);
    EXPECT_GE(read_ahead_reads() - reads, 90u);  /* the workers read nearly every directory */
    EXPECT_EQ(open_handles(), before);
    EXPECT_EQ(four, one);

    /* a scan cut short after the root, while its sub-directories are read
     * ahead: nothing stays open once the operation ends */
    for (int round = 0; round < 20; ++round) {
        sys_progress_begin(1);
        scan_find("C:\\*.*");
        if (round % 2) scan_find("C:\\WIDE\\*.*");
        sys_progress_end();
        EXPECT_EQ(open_handles(), before) << "round " << round;
    }
}

/* What the workers read ahead keeps open only the directories with
 * sub-directories, which they are opened from: an empty one is closed as
 * soon as it is read, so the open handles (bounded) go to the directories
 * that need them.  The empty ones are read and served all the same. */
TEST_F(ReadAheadTest, EmptyDirectoriesReadAheadAreNotKeptOpen) {
    struct Shape {
        const char* what;
        const char* below;  /* made below each of 30 directories */
        size_t with_subdirs;  /* of the 30 and what is below them */
    };
    for (const Shape& shape : {Shape{"empty", "", 0}, Shape{"one below", "/x", 30}, Shape{"two below", "/x/y", 60}}) {
        SCOPED_TRACE(shape.what);
        fixture::remove_tree(root + "/wide");
        for (int i = 0; i < 30; ++i) fixture::make_dir(root + "/wide/d" + std::to_string(i) + shape.below);
        age(root);
        machine(1);
        const std::string expected = tree_rows();
        machine(4);
        size_t before = open_handles();
        unsigned long reads = read_ahead_reads();
        sys_progress_begin(1);
        scan_find("C:\\*.*");
        scan_find("C:\\WIDE\\*.*");
        EXPECT_TRUE(workers_read(reads, 30 + shape.with_subdirs));
        /* besides those: the scan's own two lists (the root's and WIDE's)
         * and the fixture's four directories with sub-directories (A,
         * A\B, E and the long name), each read ahead too */
        size_t held = open_handles() - before;
        EXPECT_LE(held, shape.with_subdirs + 2 + 4) << read_ahead_reads() - reads << " read ahead";
        std::printf("%s: %zu handles held by a scan with %lu directories read ahead\n", shape.what, held,
                    read_ahead_reads() - reads);
        sys_progress_end();  /* the scan cut short ends */
        EXPECT_EQ(open_handles(), before);
        read_ahead_wait_at_takes(true);
        EXPECT_EQ(tree_rows(), expected);
        read_ahead_wait_at_takes(false);
        EXPECT_EQ(open_handles(), before);
    }
}

/* A directory changed a moment ago has its list read afresh at each use,
 * never kept: the settled trees below it are read ahead all the same.  In
 * a tree just made, where every directory is changing, the workers read
 * only the root's sub-directories, not the whole tree for nothing. */
TEST_F(ReadAheadTest, ReadsAheadBelowADirectoryJustChanged) {
    for (int i = 0; i < 30; ++i) fixture::make_dir(root + "/wide/d" + std::to_string(i) + "/x/y");
    age(root);
    machine(1);
    std::string expected = tree_rows();
    for (const char* changed : {"", "/wide"}) {
        machine(4);
        /* stamped past the machine's clock, so still changing */
        fs::last_write_time(root + changed, fs::file_time_type::clock::now() + std::chrono::seconds(100));
        unsigned long reads = read_ahead_reads();
        read_ahead_wait_at_takes(true);  /* the workers keep ahead, however busy the host is */
        EXPECT_EQ(tree_rows(), expected) << "changed: " << changed;
        read_ahead_wait_at_takes(false);
        EXPECT_GE(read_ahead_reads() - reads, 80u) << "changed: " << changed;
        age(root);
    }

    std::string fresh = fixture::make_temp_dir("readahead-fresh");
    for (int i = 0; i < 10; ++i) fixture::make_dir(fresh + "/d" + std::to_string(i) + "/x/y/z");
    MachineOptions options;
    options.threads = 4;
    fixture::machine("C=" + fresh, fresh, options);
    clock_set(clock_standing(static_cast<int64_t>(time(nullptr)), 1000));
    unsigned long reads = read_ahead_reads();
    read_ahead_wait_at_takes(true);  /* the workers keep ahead, however busy the host is */
    std::string rows = tree_rows();
    read_ahead_wait_at_takes(false);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), ' '), 41);
    EXPECT_LE(read_ahead_reads() - reads, 10u);
    fixture::remove_tree(fresh);
}

/* With two cores the pool has one worker for work that keeps a core
 * busy, which would read more slowly than the scan: a scan whose reads
 * come from memory reads by itself.  Reads that wait on the disk keep no
 * core busy, so then the pool's reading threads, more than the cores, read
 * ahead.  The machine's clock says how long each read takes. */
TEST_F(ReadAheadTest, ReadsThatWaitOnTheDiskAreReadAheadWithTwoCores) {
    for (int i = 0; i < 30; ++i) fixture::make_dir(root + "/wide/d" + std::to_string(i) + "/x/y");
    age(root);
    machine(1);
    const std::string expected = tree_rows();
    struct Case {
        int64_t read_micros;  /* how long every timed read seems to take */
        bool read_ahead;
    };
    for (const Case& k : {Case{0, false}, Case{20, false}, Case{500, true}}) {
        SCOPED_TRACE(testing::Message() << k.read_micros << " us a read");
        machine(2);
        ClockSetting clock = clock_setting();
        clock.step = k.read_micros;  /* a read is timed by two readings */
        clock_set(clock);
        unsigned long reads = read_ahead_reads();
        read_ahead_wait_at_takes(true);  /* the workers keep ahead, however busy the host is */
        EXPECT_EQ(tree_rows(), expected);
        read_ahead_wait_at_takes(false);
        unsigned long ahead = read_ahead_reads() - reads;
        if (k.read_ahead) EXPECT_GE(ahead, 30u);
        else EXPECT_EQ(ahead, 0u);
    }
}

/* A find of one directory's sub-directories outside a scan from the
 * drive's root reads nothing ahead; nor does one that goes back in the
 * scan's order, which ends the scan. */
TEST_F(ReadAheadTest, OnlyAScanFromTheRootReadsAhead) {
    for (int i = 0; i < 30; ++i) fixture::make_dir(root + "/wide/d" + std::to_string(i) + "/x");
    age(root);
    machine(4);
    unsigned long reads = read_ahead_reads();
    std::string names = scan_find("C:\\WIDE\\*.*");
    EXPECT_EQ(std::count(names.begin(), names.end(), ' '), 29);
    EXPECT_FALSE(workers_read(reads, 1));

    scan_find("C:\\*.*");
    scan_find("C:\\WIDE\\*.*");
    EXPECT_TRUE(workers_read(reads, 30));  /* the scan's own reads ahead */
    scan_find("C:\\A\\*.*");  /* back before WIDE: not the scan any more */
    reads = read_ahead_reads();
    scan_find("C:\\WIDE\\D0\\*.*");
    EXPECT_FALSE(workers_read(reads, 1));
}

/* Set-up with workers grows the descriptor table to hold every handle the
 * read-ahead may keep, so that no scan grows it while threads share it.
 * In a child: a forked process's table is sized to its open handles. */
TEST_F(ReadAheadTest, SetUpMakesRoomForTheHandlesAhead) {
    pid_t pid = fork();
    if (pid == 0) {
        long before = descriptor_table_size();
        machine(4);
        struct rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        long wanted = static_cast<long>(std::min<rlim_t>(limit.rlim_cur / 4, read_ahead_max_dirs));  /* the handle bound */
        long after = descriptor_table_size();
        if (after > wanted) _exit(0);
        std::fprintf(stderr, "table %ld -> %ld, handles ahead at most %ld\n", before, after, wanted);
        _exit(1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

/* A child forked while workers read ahead has none: it scans by itself. */
TEST_F(ReadAheadTest, ForkedChildScansOnItsOwn) {
    machine(4);
    std::string expected = scan_find("C:\\A\\B\\*.*");
    for (int round = 0; round < 5; ++round) {
        scan_find("C:\\*.*");
        pid_t pid = fork();
        if (pid == 0) {
            bool ok = scan_find("C:\\A\\*.*") == "B" && scan_find("C:\\A\\B\\*.*") == expected;
            DirNode* tree = build_dir_tree(2);
            ok = ok && tree && tree->next;
            _exit(ok ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
}

}  // namespace
