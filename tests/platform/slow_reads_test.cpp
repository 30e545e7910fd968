// SPDX-License-Identifier: MIT
/* Scans of a drive whose reads may hang (on FUSE, by the mount table the
 * machine is given) that meet a directory whose read does not return (held
 * by the tests' hook): the user's stop, met while the scan waits for that
 * read, ends the scan at once, on one thread and with the read-ahead, and
 * nothing after it waits for the read (the end of the operation, a set-up
 * that stops the workers); a second scan that meets the directory while its
 * read is still held waits for that same read and is stopped the same way;
 * once the read returns a scan gets the whole tree, and no read is left
 * under way; a listing whose read hangs is stopped the same way. */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"
#include "tests/support/readings.h"
#include "tests/support/tree_check.h"

namespace {

using readings::Reading;
using tree_check::Row;
using Clock = std::chrono::steady_clock;

constexpr double limit_seconds = 2.0;  /* the aim is a tenth of that; the rest is slack for a loaded machine */
/* The directory the handler is told while the held read is waited for. */
std::string held_dos = "C:\\B\\";

/* What the handler does once it is called while a find waits for the held
 * read: stop the scan, or let the read return. */
enum class Meets { stop, release };
Meets meets = Meets::stop;
unsigned long finds_at_last_call = ~0UL;
int waits_met = 0;

/* Called twice within one find (the find calls are counted after each
 * point of progress) only while that find waits for a read. */
int handler(const SysProgress* progress) {
    unsigned long finds = plat_call_count(FaultSite::find);
    bool waiting = finds == finds_at_last_call && progress->directory == held_dos;
    finds_at_last_call = finds;
    if (!waiting) return 0;
    ++waits_met;
    if (meets == Meets::stop) return 1;
    plat_release_slow_reads();
    return 0;
}

/* Lets the held read return after a while, so that a scan the stop does
 * not end fails the test instead of hanging it. */
class Watchdog {
public:
    Watchdog() : thread_([this] {
        std::unique_lock<std::mutex> hold(lock_);
        if (!done_.wait_for(hold, std::chrono::seconds(20), [this] { return over_; })) plat_release_slow_reads();
    }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            over_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool over_ = false;
    std::thread thread_;
};

struct Scan {
    std::vector<Row> rows;
    bool stopped = false;
    double seconds = 0;  /* until its end was marked */
};

/* A scan of drive C with its end marked, as the program makes it. */
Scan scan() {
    Scan s;
    auto start = Clock::now();
    finds_at_last_call = ~0UL;
    sys_progress_begin(1);
    DirNode* tree = build_dir_tree(2);
    s.stopped = sys_progress_end() == 1;
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (tree) s.rows = tree_check::rows_of(tree);
    free_dir_tree(tree);
    return s;
}

/* True once plat_slow_reads_running() is n, polled for a while (a read
 * given up at the stop may still be on its way back). */
bool reads_running_come_to(int n) {
    for (int i = 0; i < 400 && plat_slow_reads_running() != n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return plat_slow_reads_running() == n;
}

const std::vector<Row> whole_tree = {{0, "<ROOT>"}, {1, "A"}, {2, "X"}, {1, "B"}, {2, "Y"}, {3, "Z"}, {1, "C"}};

class SlowReads : public ::testing::TestWithParam<Reading> {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("slowreads");
        for (const char* dir : {"A/X", "B/Y/Z", "C"}) fixture::make_dir(root + "/" + dir);
        set_up(GetParam().threads);
        plat_progress_clock(50);
        sys_set_progress_handler(handler);
        meets = Meets::stop;
        waits_met = 0;
        held_dos = "C:\\B\\";
        plat_hold_slow_reads((root + "/B").c_str());
    }
    void TearDown() override {
        plat_release_slow_reads();
        sys_set_progress_handler(nullptr);
        plat_progress_clock(0);
        EXPECT_TRUE(reads_running_come_to(0)) << "a read is still under way once released";
        fixture::machine("C=" + root, root);
        fixture::remove_tree(root);
    }
    /* The drive on FUSE by the mount table the machine is given. */
    void set_up(int threads) {
        MachineOptions options;
        options.threads = threads;
        std::string mounts = "1 0 8:1 / / rw - ext4 /dev/root rw\n90 1 0:90 / " + root + " rw - fuse held rw\n";
        options.mountinfo = mounts.c_str();
        fixture::machine("C=" + root, root, options);
        if (GetParam().settled) fixture::settle_directories();
    }
    std::string root;
};

TEST_P(SlowReads, AStopEndsTheScanWhileAReadHangsAndNothingWaitsForIt) {
    Watchdog dog;
    Scan first = scan();
    std::printf("%s: stopped %.3f s after the scan began\n", readings::text(GetParam()).c_str(), first.seconds);
    EXPECT_TRUE(first.stopped);
    EXPECT_LT(first.seconds, limit_seconds);
    EXPECT_GE(waits_met, 1) << "the handler was never called while the scan waited for the read";
    EXPECT_EQ(plat_slow_reads_held(), 1u);
    EXPECT_TRUE(reads_running_come_to(1)) << "the held read is still under way, the others came back";
    /* A set-up that stops the workers, and one that starts them again, wait
     * for no read either. */
    auto start = Clock::now();
    set_up(GetParam().threads == 1 ? 8 : 1);
    set_up(GetParam().threads);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s: two set-ups took %.3f s\n", readings::text(GetParam()).c_str(), seconds);
    EXPECT_LT(seconds, limit_seconds);
    EXPECT_EQ(plat_slow_reads_running(), 1);
}

TEST_P(SlowReads, ALaterScanWaitsForTheSameReadUntilItReturns) {
    Watchdog dog;
    ASSERT_TRUE(scan().stopped);
    Scan second = scan();
    std::printf("%s: the second scan stopped %.3f s after it began\n", readings::text(GetParam()).c_str(),
                second.seconds);
    EXPECT_TRUE(second.stopped);
    EXPECT_LT(second.seconds, limit_seconds);
    EXPECT_EQ(plat_slow_reads_held(), 1u) << "a second read of the held directory was sent";
    meets = Meets::release;
    Scan third = scan();
    EXPECT_FALSE(third.stopped);
    EXPECT_EQ(third.rows, whole_tree);
    EXPECT_EQ(plat_slow_reads_held(), 1u);
    EXPECT_TRUE(reads_running_come_to(0));
    /* and the next scan reads everything afresh */
    Scan fourth = scan();
    EXPECT_FALSE(fourth.stopped);
    EXPECT_EQ(fourth.rows, whole_tree);
}

/* A listing with every entry's status (the directory view, a path found
 * on the way) in a marked operation: stopped the same way. */
TEST_P(SlowReads, AStopEndsAListingWhileItsReadHangs) {
    Watchdog dog;
    held_dos = "";  /* a listing tells the handler no directory of its own: none yet in this operation */
    auto start = Clock::now();
    sys_progress_begin(1);
    FindBlock block;
    errno = 0;
    int found = sys_find_first("C:\\B\\*.*", 0x3F, &block);
    int error = errno;
    bool stopped = sys_progress_end() == 1;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s: the listing stopped %.3f s after it began\n", readings::text(GetParam()).c_str(), seconds);
    EXPECT_EQ(found, -1);
    EXPECT_EQ(error, 1) << "failed as an aborted call";
    EXPECT_TRUE(stopped);
    EXPECT_LT(seconds, limit_seconds);
    EXPECT_EQ(plat_slow_reads_held(), 1u);
    plat_release_slow_reads();
    ASSERT_EQ(sys_find_first("C:\\B\\*.*", 0x3F, &block), 0) << "read again once the read returns";
    EXPECT_STREQ(block.name, ".");
}

/* Which drives are read by reader processes: those of kind remote and
 * those whose root lies on FUSE or a network file system by the mount
 * table; a local one never (the scan's own thread reads it). */
TEST(SlowReadDrives, RemoteAndFuseDrivesAreReadByReaders) {
    std::string root = fixture::make_temp_dir("slowdrives");
    for (const char* dir : {"LOCAL/A", "NET/A", "FUSE/A", "FUSE/INNER/A"}) fixture::make_dir(root + "/" + dir);
    std::string mounts = "1 0 8:1 / / rw - ext4 /dev/root rw\n90 1 0:90 / " + root + "/FUSE rw - fuse.x x rw\n";
    MachineOptions options;
    options.mountinfo = mounts.c_str();
    fixture::machine("C=" + root + "/LOCAL;D=" + root + "/NET:remote;E=" + root + "/FUSE;F=" + root + "/FUSE/INNER",
                     root + "/LOCAL", options);
    for (const char* drive : {"C", "D", "E", "F"}) {
        unsigned long sent = plat_slow_reads_sent();
        FindBlock block;
        ASSERT_EQ(sys_find_first((std::string(drive) + ":\\*.*").c_str(), ATTR_DIRECTORY, &block), 0) << drive;
        EXPECT_EQ(plat_slow_reads_sent() > sent, std::string(drive) != "C") << drive;
    }
    fixture::machine("C=" + root, root);
    fixture::remove_tree(root);
}

INSTANTIATE_TEST_SUITE_P(Readings, SlowReads, readings::every_slow(), readings::name);

}  // namespace
