// SPDX-License-Identifier: MIT
/* The fault hooks: injected critical errors for find, stream and printer
 * calls (the handler's arguments, errno 1, Retry repeating exactly the
 * interrupted call), no handler installed, and the heap's failure and
 * counters. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"

namespace {

// Arms faults in the platform layer, makes sys_ calls and compares what the caller sees with what
// the handler was told. When an error is raised, handler logs its code and status in raised,
// copies retry_answer to retry and fails the call; with_retry, or a loop written out in the test,
// then reads retry to decide whether to call again. These globals outlive a test, so the fixture
// empties raised and zeroes retry_answer before each one. The heap test runs outside the fixture
// and measures against counts it takes at its start.
struct Raised {
    unsigned code;
    unsigned status;
};
std::vector<Raised> raised;
int retry = 0;        /* what the handler answers: 1 Retry, 0 Abort */
// Chosen by a test before the fault fires. It is kept apart from retry because the retry loops
// zero that one before each attempt.
int retry_answer = 0;

// The answer is stored before sys_fail_call, so it is in place when the caller gets control back.
void handler(unsigned code, unsigned status, const uint8_t*) {
    raised.push_back({code, status});
    retry = retry_answer;
    sys_fail_call(-1);
}

/* The caller's side of the retry protocol. */
template <class Call>
auto with_retry(Call call) {
    decltype(call()) result;
    do {
        // The handler writes retry only when an error is raised, so a 1 left from the last attempt
        // would repeat a successful call without end.
        retry = 0;
        result = call();
    } while (retry);
    return result;
}

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("faults");
        fixture::make_file(root + "/a.txt");
        fixture::make_file(root + "/b.txt");
        fixture::make_file(root + "/c.txt");
        fixture::machine("C=" + root, root);
        raised.clear();
        retry_answer = 0;
        sys_set_critical_handler(handler);
    }
    void TearDown() override {
        sys_set_critical_handler(nullptr);
        // Disarms what a test left armed, for instance when a failed ASSERT ended it before the
        // fault fired.
        plat_reset_faults();
        fixture::remove_tree(root);
    }
    std::string root;
};

TEST_F(FaultTest, FindAbortFailsWithErrnoOneAndTheGivenCode) {
    // The arguments are the site, which call from now is hit, the code for the handler, and the
    // drive counted from A as 0, so 2 is C.
    plat_inject_critical(FaultSite::find, 1, 2, 2);
    FindBlock block;
    errno = 0;
    EXPECT_NE(sys_find_first("C:\\*.*", 0x3F, &block), 0);
    EXPECT_EQ(errno, 1);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, 2u);
    EXPECT_EQ(raised[0].status, 2u);
    EXPECT_EQ(sys_find_first("C:\\*.*", 0x3F, &block), 0);  /* fired once */
}

TEST_F(FaultTest, RetryRepeatsExactlyTheInterruptedFindNext) {
    retry_answer = 1;
    FindBlock block;
    std::vector<std::string> seen;
    // The counter is a running total, so the test compares differences.
    unsigned long before = plat_call_count(FaultSite::find);
    ASSERT_EQ(sys_find_first("C:\\*.*", 0x3F, &block), 0);
    seen.push_back(block.name);
    // The count starts after find_first has delivered A.TXT. The first find_next gives B.TXT, the
    // second is interrupted, its repeat gives C.TXT, and one more ends the loop. A repeat that
    // moved on too far would lose C.TXT.
    plat_inject_critical(FaultSite::find, 2, 11, 2);  /* the second find_next from now */
    while (with_retry([&] { return sys_find_next(&block); }) == 0) seen.push_back(block.name);
    EXPECT_EQ(seen, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
    EXPECT_EQ(raised.size(), 1u);
    /* find_first, three find_next that delivered or ended, and one repeat */
    EXPECT_EQ(plat_call_count(FaultSite::find) - before, 5u);
}

TEST_F(FaultTest, StreamWriteAndReadRetriesKeepTheFileWhole) {
    retry_answer = 1;
    SysFile* f = with_retry([] { return sys_fopen("C:\\LOG.BIN", "wb"); });
    ASSERT_NE(f, nullptr);
    SysFpos saved;
    sys_fgetpos(f, &saved);
    plat_inject_critical(FaultSite::stream, 3, 10, 2);
    char record[14];
    for (int i = 0; i < 5; ++i) {
        // Each record is 14 copies of its own digit, so a lost, doubled or torn record shows in
        // the final comparison of 70 bytes.
        std::memset(record, '0' + i, sizeof record);
        size_t n;
        do {
            retry = 0;
            n = sys_fwrite(record, sizeof record, 1, f);
            // Goes back to the end of the last whole record, so the repeat overwrites whatever
            // part the interrupted write left instead of following it.
            if (retry) sys_fsetpos(f, &saved);
        } while (retry);
        ASSERT_EQ(n, 1u);
        // Moved on only after a success; otherwise a later retry would go back over good records.
        sys_fgetpos(f, &saved);
    }
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].status, 0x0102u);  /* a write on C: */
    ASSERT_EQ(sys_fclose(f), 0);

    f = sys_fopen("C:\\LOG.BIN", "rb");
    ASSERT_NE(f, nullptr);
    sys_fgetpos(f, &saved);
    plat_inject_critical(FaultSite::stream, 2, 11, 2);
    std::string got;
    for (;;) {
        size_t n;
        do {
            retry = 0;
            n = sys_fread(record, sizeof record, 1, f);
            if (retry) {
                // An error flag left set would fail the sys_ferror check after the loop, which has
                // to tell a plain end of file from a fault.
                if (sys_ferror(f)) sys_clearerr(f);
                sys_fsetpos(f, &saved);
            }
        } while (retry);
        // Reached with retry at 0, so a count other than 1 here is the end of the file, after five
        // records.
        if (n != 1) break;
        got.append(record, sizeof record);
        sys_fgetpos(f, &saved);
    }
    EXPECT_TRUE(sys_feof(f));
    EXPECT_FALSE(sys_ferror(f));
    sys_fclose(f);
    EXPECT_EQ(got, std::string(14, '0') + std::string(14, '1') + std::string(14, '2') + std::string(14, '3') +
                       std::string(14, '4'));
    // The log still holds the write's entry, so the read's error is the second one.
    EXPECT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[1].status, 0x0002u);  /* a read on C: */
}

TEST_F(FaultTest, InjectedOpenAndCloseFail) {
    // Code 0 is raised like the others: the two faults here give two entries. With retry_answer at
    // 0 both calls simply fail.
    plat_inject_critical(FaultSite::stream, 1, 0, 2);
    EXPECT_EQ(sys_fopen("C:\\X.BIN", "wb"), nullptr);
    EXPECT_EQ(errno, 1);
    SysFile* f = sys_fopen("C:\\X.BIN", "wb");
    ASSERT_NE(f, nullptr);
    plat_inject_critical(FaultSite::stream, 1, 10, 2);
    EXPECT_EQ(sys_fclose(f), EOF);
    EXPECT_EQ(raised.size(), 2u);
}

TEST_F(FaultTest, PrinterInjectionIsANonDiskError) {
    MachineOptions options;
    std::string out = root + "/prn";
    // The option is a bare pointer into out, so out must stay alive and unchanged while it is in
    // use.
    options.printer = out.c_str();
    fixture::machine("C=" + root, root, options);
    plat_inject_critical(FaultSite::printer, 1, 9, 0);
    EXPECT_LT(sys_fprintf(sys_printer(), "abc"), 0);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, 9u);
    // Disk errors in these tests carry the drive in the low byte; here the top bit is set instead.
    EXPECT_EQ(raised[0].status, 0x8000u);
    sys_clearerr(sys_printer());
    EXPECT_EQ(sys_fprintf(sys_printer(), "abc"), 3);
}

TEST_F(FaultTest, WithoutAHandlerNothingIsCalledAndTheCodeIsMapped) {
    sys_set_critical_handler(nullptr);
    plat_inject_critical(FaultSite::find, 1, 2, 2);
    FindBlock block;
    EXPECT_NE(sys_find_first("C:\\*.*", 0x3F, &block), 0);
    // The same injected code gives errno 1 when a handler is installed.
    EXPECT_EQ(errno, 15);
    EXPECT_TRUE(raised.empty());
    EXPECT_NE(sys_find_first("A:\\*.*", 0x3F, &block), 0);
    EXPECT_EQ(errno, 15);
}

TEST_F(FaultTest, FloppiesRaiseDriveNotReadyForTheirDrive) {
    MachineOptions options;
    options.floppy_field = 0;
    fixture::machine("C=" + root, root, options);
    FindBlock block;
    EXPECT_NE(sys_find_first("A:\\*.*", 0x3F, &block), 0);
    EXPECT_EQ(errno, 1);
    EXPECT_EQ(sys_fopen("B:\\X", "rb"), nullptr);
    EXPECT_EQ(sys_file_exists("A:\\X"), 0);
    EXPECT_NE(sys_chdir("B:\\"), 0);
    // Nothing was injected: each of the four calls raised one error by itself. The first two name
    // their drives, 0 for A and 1 for B.
    ASSERT_EQ(raised.size(), 4u);
    EXPECT_EQ(raised[0].code, 2u);
    EXPECT_EQ(raised[0].status, 0u);
    EXPECT_EQ(raised[1].status, 1u);
    fixture::machine("A=" + root, root);
    EXPECT_EQ(sys_find_first("A:\\*.*", 0x3F, &block), 0);
}

TEST_F(FaultTest, VanishedDriveRootIsNotReady) {
    std::string gone = fixture::make_temp_dir("gone");
    fixture::machine("C=" + root + ";D=" + gone, root);
    // Removed only after the machine was set up with it, so D: is a known drive whose directory is
    // gone.
    fixture::remove_tree(gone);
    FindBlock block;
    EXPECT_NE(sys_find_first("D:\\*.*", 0x3F, &block), 0);
    EXPECT_EQ(errno, 1);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, 2u);
    EXPECT_EQ(raised[0].status, 3u);
}

TEST_F(FaultTest, ResetDisarmsEverything) {
    plat_inject_critical(FaultSite::find, 1, 2, 2);
    plat_inject_critical(FaultSite::stream, 1, 2, 2);
    // Without the reset, the sys_malloc below would be the one to fail.
    plat_fail_alloc(1);
    plat_reset_faults();
    FindBlock block;
    EXPECT_EQ(sys_find_first("C:\\*.*", 0x3F, &block), 0);
    SysFile* f = sys_fopen("C:\\A.TXT", "rb");
    EXPECT_NE(f, nullptr);
    sys_fclose(f);
    void* p = sys_malloc(10);
    EXPECT_NE(p, nullptr);
    sys_free(p);
    EXPECT_TRUE(raised.empty());
}

TEST_F(FaultTest, NullArgumentsFailWithACode) {
    // Static, so that the lambdas can use them without a capture; a capturing lambda would not
    // convert to the plain function pointer in Case.
    static FindBlock block;
    static char buffer[4];
    struct Case {
        const char* what;
        bool (*fails)();
        int code;
    };
    const Case cases[] = {
        {"find_first(null)", [] { return sys_find_first(nullptr, 0x3F, &block) != 0; }, 3},
        {"find_first(no block)", [] { return sys_find_first("C:\\*.*", 0x3F, nullptr) != 0; }, 19},
        {"find_next(null)", [] { return sys_find_next(nullptr) != 0; }, 18},
        {"fopen(null)", [] { return sys_fopen(nullptr, "rb") == nullptr; }, 3},
        {"fopen(mode null)", [] { return sys_fopen("C:\\A.TXT", nullptr) == nullptr; }, 19},
        {"chdir(null)", [] { return sys_chdir(nullptr) != 0; }, 3},
        {"file_exists(null)", [] { return sys_file_exists(nullptr) == 0; }, 3},
        {"get_cwd(size 0)", [] { return sys_get_cwd(buffer, 0) == nullptr; }, 19},
    };
    for (const Case& c : cases) {
        // Keeps a code left by the previous case from passing for this one.
        errno = 0;
        EXPECT_TRUE(c.fails()) << c.what;
        EXPECT_EQ(errno, c.code) << c.what;
    }
    EXPECT_EQ(sys_fclose(nullptr), EOF);
    EXPECT_EQ(sys_fread(buffer, 1, 1, nullptr), 0u);
    EXPECT_EQ(sys_ferror(nullptr), 0);
    EXPECT_TRUE(raised.empty());
}

TEST(Heap, NthAllocationFailsOnceAndCountersTrackLiveBlocks) {
    // Blocks may already be live when this test starts, so the checks are relative to these
    // values.
    long blocks = plat_live_blocks(), bytes = plat_live_bytes();
    void* a = sys_malloc(100);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(plat_live_blocks(), blocks + 1);
    // A block counts for more than its requested size: at least 108 bytes for 100.
    EXPECT_GE(plat_live_bytes(), bytes + 108);
    // Counted from now: b is the first allocation and succeeds, c is the second and fails, d is
    // the third and succeeds again.
    plat_fail_alloc(2);
    void* b = sys_malloc(10);
    errno = 0;
    void* c = sys_malloc(10);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(errno, 8);
    void* d = sys_malloc(10);
    EXPECT_NE(d, nullptr);
    sys_free(a);
    sys_free(b);
    sys_free(d);
    sys_free(nullptr);
    // Three blocks were freed for three that succeeded, so neither the failed allocation nor the
    // free of null may have changed the counters.
    EXPECT_EQ(plat_live_blocks(), blocks);
    EXPECT_EQ(plat_live_bytes(), bytes);
}

}  // namespace
