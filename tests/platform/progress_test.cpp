// SPDX-License-Identifier: MIT
/* Long operations: when the progress handler is called (the tests' clock
 * moves on 50 ms at each point: every second find first, every second
 * buffer of a stream), what it is told (directories found, the directory
 * being read), and a handler that stops the operation: every find and
 * stream call then fails as an aborted one until the operation ends.  And
 * the headless console's side: a break key typed ahead is taken with the
 * keys before it, the typed-ahead keys are flushed, the others stay. */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/console_backends.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"

namespace {

struct Call {
    unsigned long elapsed_ms;
    unsigned long directories;
    std::string directory;
};
std::vector<Call> calls;
size_t stop_at_call = 0;  /* 1-based; 0 = never */

int recording_handler(const SysProgress* p) {
    calls.push_back({p->elapsed_ms, p->directories, p->directory});
    return calls.size() == stop_at_call ? 1 : 0;
}

int find_first(const char* pattern, int mask) {
    FindBlock block;
    return sys_find_first(pattern, mask, &block);
}

class Progress : public ::testing::Test {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("progress");
        for (const char* dir : {"A/X", "A/Y", "B", "C"}) fixture::make_dir(root + "/" + dir);
        fixture::make_file(root + "/A/file.txt");
        fixture::make_file(root + "/big.bin", 20000);
        fixture::machine("C=" + root, root);
        plat_reset_faults();
        plat_progress_clock(50);
        calls.clear();
        stop_at_call = 0;
        sys_set_progress_handler(recording_handler);
    }
    void TearDown() override {
        sys_progress_end();
        sys_set_progress_handler(nullptr);
        plat_reset_faults();
        fixture::remove_tree(root);
    }
    std::string root;
};

TEST_F(Progress, NothingIsCalledOutsideAMarkedOperation) {
    for (int i = 0; i < 6; ++i) EXPECT_EQ(find_first("C:\\*.*", 0x10), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(sys_progress_end(), 0);
}

TEST_F(Progress, TheHandlerHearsEveryHundredMillisecondsWhatWasFound) {
    sys_progress_begin(7);
    const char* patterns[] = {"C:\\*.*", "C:\\A\\*.*", "C:\\A\\X\\*.*", "C:\\A\\Y\\*.*", "C:\\B\\*.*", "C:\\C\\*.*"};
    for (const char* pattern : patterns) find_first(pattern, 0x10);
    EXPECT_EQ(sys_progress_end(), 0);
    ASSERT_EQ(calls.size(), 3u);
    /* Points 2, 4 and 6; the directories found before each: the root's
     * three, then A's two; the count of a directory comes after its call. */
    EXPECT_EQ(calls[0].elapsed_ms, 100u);
    EXPECT_EQ(calls[0].directories, 3u);
    EXPECT_EQ(calls[0].directory, "C:\\A\\");
    EXPECT_EQ(calls[1].elapsed_ms, 200u);
    EXPECT_EQ(calls[1].directories, 5u);
    EXPECT_EQ(calls[1].directory, "C:\\A\\Y\\");
    EXPECT_EQ(calls[2].directory, "C:\\C\\");
    /* The full listing mask counts no directories. */
    calls.clear();
    sys_progress_begin(7);
    find_first("C:\\*.*", 0x3F);
    find_first("C:\\*.*", 0x3F);
    sys_progress_end();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].directories, 0u);
}

TEST_F(Progress, AStoppedOperationFailsEveryFindAsAnAbortedCall) {
    FindBlock block;
    ASSERT_EQ(sys_find_first("C:\\*.*", 0x3F, &block), 0);  /* a search begun before */
    sys_progress_begin(1);
    stop_at_call = 1;
    errno = 0;
    EXPECT_EQ(find_first("C:\\*.*", 0x10), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_NE(find_first("C:\\A\\*.*", 0x10), 0);  /* the second point calls the handler: stopped */
    EXPECT_EQ(errno, 1);
    errno = 0;
    EXPECT_NE(sys_find_next(&block), 0);
    EXPECT_EQ(errno, 1);
    errno = 0;
    EXPECT_NE(find_first("C:\\B\\*.*", 0x3F), 0);
    EXPECT_EQ(errno, 1);
    EXPECT_EQ(calls.size(), 1u) << "a stopped operation calls no handler";
    EXPECT_EQ(sys_progress_end(), 1);
    EXPECT_EQ(find_first("C:\\B\\*.*", 0x3F), 0) << "after the end the services work again";
    EXPECT_EQ(sys_progress_end(), 0);
}

TEST_F(Progress, AStoppedOperationFailsStreamReadsAndWrites) {
    SysFile* in = sys_fopen("C:\\BIG.BIN", "rb");
    ASSERT_NE(in, nullptr);
    sys_progress_begin(2);
    stop_at_call = 2;
    char buffer[1000];
    size_t items = 0;
    while (sys_fread(buffer, sizeof buffer, 1, in) == 1) ++items;
    /* Buffers of 4096 bytes: the fourth fill is the second call. */
    EXPECT_EQ(items, 12u);
    EXPECT_EQ(errno, 1);
    EXPECT_EQ(sys_ferror(in), 1);
    EXPECT_EQ(sys_feof(in), 0);
    sys_clearerr(in);
    EXPECT_EQ(sys_fread(buffer, 1, 1, in), 0u) << "a read within the buffer fails as well";
    SysFile* out = sys_fopen("C:\\OUT.BIN", "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(sys_fwrite(buffer, 1, 1, out), 0u);
    EXPECT_EQ(errno, 1);
    EXPECT_EQ(sys_progress_end(), 1);
    sys_clearerr(in);
    EXPECT_EQ(sys_fread(buffer, 1, 1, in), 1u);
    sys_fclose(in);
    sys_fclose(out);
}

class BreakKeys : public ::testing::Test {
protected:
    void SetUp() override { con_open_headless(); }
};

TEST_F(BreakKeys, ABreakTypedAheadIsTakenWithTheKeysBeforeIt) {
    struct Case {
        const char* what;
        std::vector<KeyPress> ahead;  /* typed ahead, in order */
        int taken;
        size_t left;  /* keys left of the typed-ahead ones and the one 'z' after */
    };
    const Case cases[] = {
        {"nothing typed", {}, 0, 1},
        {"other keys only", {{'x', 0x2D, 0}, {0, 72, 0}}, 0, 3},
        {"Ctrl+C alone", {{3, 0x2E, 4}}, 1, 1},
        {"keys before Ctrl+C go with it", {{'x', 0x2D, 0}, {3, 0x2E, 4}, {'y', 0x15, 0}}, 1, 2},
        {"Ctrl+Break", {{0, 0, 4}}, 1, 1},
        {"a Ctrl+Alt+C is no break", {{0, 0x2E, 0x0C}}, 0, 2},
    };
    for (const Case& c : cases) {
        con_open_headless();
        for (const KeyPress& k : c.ahead) con_script_typeahead(k.ch, k.scan, k.shift);
        con_script_key('z', 0x2C);
        EXPECT_EQ(con_take_break(), c.taken) << c.what;
        EXPECT_EQ(con_script_pending(), c.left) << c.what;
    }
    /* A break scripted for a later wait is not typed yet. */
    con_open_headless();
    con_script_key(3, 0x2E, 4);
    EXPECT_EQ(con_take_break(), 0);
    EXPECT_EQ(con_script_pending(), 1u);
}

TEST_F(BreakKeys, FlushDropsOnlyWhatWasTypedAhead) {
    con_script_typeahead('r', 0x13);
    con_script_typeahead(0, 72);
    con_script_key('a', 0x1E);
    con_script_typeahead('q', 0x10);
    con_flush_typeahead();
    EXPECT_EQ(con_get_key(), 'a');
    EXPECT_EQ(con_get_key(), 'q');
}

}  // namespace
