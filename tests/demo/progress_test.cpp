// SPDX-License-Identifier: MIT
/* Long operations in headless sessions: the scan's count on the message
 * line once it has run half a second, Ctrl+C (or Ctrl+Break) typed during a
 * rescan, a first scan or a long log read (the failure of an aborted call,
 * the drive's previous tree kept, nothing leaked or left open) or a log
 * write (the previous log kept), other keys
 * typed meanwhile kept, and the critical prompt: keys typed before it
 * appears do not answer it, and the terminal shows row 25 put back as soon
 * as it is answered; sweeps of a break at every point and of no memory at
 * every node, and directories (and the drive's root) that vanish under a
 * scan.  The platform's clock for long operations moves on a fixed step at
 * each find first and each stream buffer, so the progress handler is met at
 * known points.  What a scan does is checked on the one-thread path and with
 * the read-ahead on, on a fixture just made and on a settled one: the same
 * rows, messages and failures at every point, and once the command is over
 * (the scan's end marked) no directory open and no worker at work. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "platform/console_backends.h"
#include "platform/machine_hooks.h"
#include "tests/support/demo_session.h"
#include "tests/support/fixture.h"
#include "tests/support/process_state.h"
#include "tests/support/readings.h"
#include "tests/support/tree_check.h"

using namespace demo_session;

namespace {

std::string msg(const std::string& text) { return " MSG: " + text; }
std::string err(const char* text, const char* errno_text) {
    return std::string(" ERR: ") + text + " : " + errno_text + " / Press \x11\xC4\xD9";
}

constexpr KeyPress CTRL_C{3, 0x2E, KBD_CTRL};
constexpr KeyPress CTRL_BREAK{0, 0, KBD_CTRL};

using process_state::open_descriptors;
using readings::Reading;

void type_ahead(KeyPress k) { con_script_typeahead(k.ch, k.scan, k.shift); }

/* Drive C: A\B\DEEP, A\SUB.X, C; the session starts in its root. */
struct LongOperations : ::testing::Test {
    TempTree tree{"longops"};
    MainLoop loop{};
    MachineOptions options;
    bool settled = false;  /* every directory counts as settled (fixture::settle_directories) */

    void SetUp() override {
        fixture::make_dir(tree.path("A/B/DEEP"));
        fixture::make_dir(tree.path("A/SUB.X"));
        fixture::make_dir(tree.path("C"));
    }
    void start(unsigned clock_step_ms) {
        open_machine("C=" + tree.root, tree.root, options);
        if (settled) fixture::settle_directories();
        ASSERT_TRUE(start_loop(loop));
        record_row25();
        plat_progress_clock(clock_step_ms);
    }
    void TearDown() override { close_session(loop); }
};

/* The same, once for each way of reading (readings.h). */
struct LongOperationsSweep : LongOperations, ::testing::WithParamInterface<Reading> {
    void SetUp() override {
        options.threads = GetParam().threads;
        settled = GetParam().settled;
        LongOperations::SetUp();
    }
    /* After a command whose scan (or log read) has ended. */
    void expect_nothing_left(long descriptors) {
        EXPECT_EQ(open_descriptors(), descriptors) << "a directory stayed open";
        EXPECT_TRUE(process_state::threads_go_idle()) << "a thread is still at work";
    }
};

INSTANTIATE_TEST_SUITE_P(Reading, LongOperationsSweep, readings::every(), readings::name);

const std::vector<tree_check::Row> FIXTURE_ROWS = {{0, "<ROOT>"}, {1, "A"}, {2, "B"}, {3, "DEEP"}, {2, "SUB.X"}, {1, "C"}};

TEST(ScanProgressText, CountAndTheDirectoryIfItFits) {
    EXPECT_STREQ(scan_progress_text(0, ""), "Building directory tree . . . 0 directories");
    EXPECT_STREQ(scan_progress_text(1, "C:\\"), "Building directory tree . . . 1 directory  C:\\");
    EXPECT_STREQ(scan_progress_text(12345, "C:\\USR\\SHARE\\"),
                 "Building directory tree . . . 12345 directories  C:\\USR\\SHARE\\");
    std::string fits = "C:\\" + std::string(25, 'D') + "\\";  /* the line is 74 characters long */
    EXPECT_EQ(std::string(scan_progress_text(5, fits.c_str())), "Building directory tree . . . 5 directories  " + fits);
    std::string too_long = "C:\\" + std::string(26, 'D') + "\\";
    EXPECT_STREQ(scan_progress_text(5, too_long.c_str()), "Building directory tree . . . 5 directories");
}

/* Every find first is a call 100 ms after the last: the count shows from
 * the fifth, the one at half a second. */
TEST_P(LongOperationsSweep, TheScanShowsItsCountOnceItHasRunHalfASecond) {
    start(100);
    press(loop, key_char('s'));
    std::vector<std::string> progress;
    for (const std::string& r : row25_log)
        if (r.rfind(msg("Building directory tree . . . "), 0) == 0) progress.push_back(r);
    EXPECT_EQ(progress, (std::vector<std::string>{msg("Building directory tree . . . 5 directories  C:\\A\\SUB.X\\"),
                                                  msg("Building directory tree . . . 5 directories  C:\\C\\")}));
    EXPECT_EQ(tree_check::rows_of(drive_table[2].tree), FIXTURE_ROWS);
    EXPECT_EQ(loop.view, VIEW_TREE);
}

/* Ctrl+C or Ctrl+Break typed during S: the scan stops at the fourth
 * directory, fails as an aborted call, and the drive keeps the tree it
 * had, which the next T shows without a scan.  The scan keeps directories
 * open for their sub-directories only once they are older than the
 * time-stamp grain: the settled readings have them kept. */
TEST_P(LongOperationsSweep, ABreakStopsARescanAndTheDriveKeepsItsTree) {
    for (KeyPress stop : {CTRL_C, CTRL_BREAK}) {
        SCOPED_TRACE(stop.ch);
        close_session(loop);
        start(30);
        press(loop, key_char('s'));
        DirNode* previous = drive_table[2].tree;
        ASSERT_EQ(tree_check::rows_of(previous), FIXTURE_ROWS);
        fixture::make_dir(tree.path("NEW"));
        long blocks = plat_live_blocks();
        long descriptors = open_descriptors();
        row25_log.clear();
        type_ahead(key_char('x'));
        type_ahead(stop);
        queue({key_enter});
        press(loop, key_char('s'));
        EXPECT_TRUE(row25_seen(err("Error building directory tree", "Invalid function number")));
        EXPECT_FALSE(row25_seen(msg("Building directory tree . . . 4 directories  C:\\A\\B\\DEEP\\")))
            << "the scan was stopped at its first look at the keyboard, before the count shows";
        EXPECT_EQ(con_script_pending(), 0u);
        EXPECT_EQ(loop.view, VIEW_NONE);
        EXPECT_TRUE(row_text_is(2, " *NO FILES*"));
        EXPECT_TRUE(row_text_is(25, msg("Press menu Letter to activate.")));
        EXPECT_EQ(drive_table[2].tree, previous);
        EXPECT_EQ(plat_live_blocks(), blocks) << "the part of the new tree was not freed";
        expect_nothing_left(descriptors);
        row25_log.clear();
        press(loop, key_char('t'));
        EXPECT_FALSE(row25_seen(msg("Building directory tree . . .")));
        EXPECT_EQ(loop.shown_tree, previous);
        EXPECT_EQ(loop.view, VIEW_TREE);
        fixture::remove_tree(tree.path("NEW"));
    }
}

/* The first scan of a drive, by T: nothing to keep, so the next T scans. */
TEST_P(LongOperationsSweep, ABreakStopsAFirstScanAndTheNextTScansAgain) {
    start(30);
    press(loop, key_char('l'));  /* the drive view holds no list */
    long blocks = plat_live_blocks();
    long descriptors = open_descriptors();
    type_ahead(CTRL_C);
    queue({key_enter});
    press(loop, key_char('t'));
    EXPECT_TRUE(row25_seen(err("Error building directory tree", "Invalid function number")));
    EXPECT_EQ(drive_table[2].tree, nullptr);
    EXPECT_EQ(plat_live_blocks(), blocks);
    expect_nothing_left(descriptors);
    row25_log.clear();
    press(loop, key_char('t'));
    EXPECT_TRUE(row25_seen(msg("Building directory tree . . .")));
    EXPECT_EQ(tree_check::rows_of(drive_table[2].tree), FIXTURE_ROWS);
}

/* A log of 600 directories fills two stream buffers: the second is a call
 * of the handler, which takes the Ctrl+C. */
TEST_F(LongOperations, ABreakStopsALongLogReadAndTheDriveKeepsItsTree) {
    start(50);
    press(loop, key_char('s'));
    DirNode* previous = drive_table[2].tree;
    std::vector<tree_check::Row> rows = {{0, "<ROOT>"}};
    for (int i = 0; i < 599; ++i) rows.push_back({1, "D" + std::to_string(1000 + i)});
    DirNode* big = tree_check::make_tree(rows);
    ASSERT_EQ(write_tree_log(nullptr, big, 2), 1);
    free_dir_tree(big);
    long blocks = plat_live_blocks();
    long descriptors = open_descriptors();
    row25_log.clear();
    type_ahead(CTRL_C);
    queue({key_enter});
    press(loop, key_char('r'));
    EXPECT_TRUE(row25_seen(msg("Reading tree log . . .")));
    EXPECT_TRUE(row25_seen(err("Error reading tree log", "Invalid function number")));
    EXPECT_EQ(loop.view, VIEW_NONE);
    EXPECT_EQ(drive_table[2].tree, previous);
    EXPECT_EQ(plat_live_blocks(), blocks);
    EXPECT_EQ(open_descriptors(), descriptors) << "the log stayed open";
    /* Without a break the same read succeeds. */
    press(loop, key_char('r'));
    EXPECT_EQ(tree_check::rows_of(drive_table[2].tree), rows);
}

/* W of a tree of 600 directories writes three buffers; the second is a
 * call of the handler, which takes the Ctrl+C: the write stops, the log of
 * the small tree written before stays whole, and no new file is left. */
TEST_F(LongOperations, ABreakStopsALogWriteAndThePreviousLogStays) {
    start(50);
    press(loop, {key_char('s'), key_char('w')});
    std::string log = fixture::read_file(tree.path("{{tree}}.log"));
    ASSERT_EQ(log.size(), 7u + 14u * FIXTURE_ROWS.size());
    std::vector<tree_check::Row> rows = {{0, "<ROOT>"}};
    for (int i = 0; i < 599; ++i) rows.push_back({1, "D" + std::to_string(1000 + i)});
    DirNode* big = tree_check::make_tree(rows);
    show_in_tree_view(loop, big);
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(tree.root)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    std::vector<std::string> before = entries();
    long descriptors = open_descriptors();
    type_ahead(CTRL_C);
    press(loop, key_char('w'));
    EXPECT_EQ(con_script_pending(), 0u) << "the Ctrl+C was not taken";
    EXPECT_EQ(fixture::read_file(tree.path("{{tree}}.log")), log);
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(loop.view, VIEW_TREE);
    /* Without a break the same W replaces the log. */
    press(loop, key_char('w'));
    EXPECT_EQ(fixture::read_file(tree.path("{{tree}}.log")).size(), 7u + 14u * rows.size());
    loop.shown_tree = drive_table[2].tree;
    free_dir_tree(big);
}

/* Keys other than the break keys typed during a scan stay for the main
 * loop, which carries out the first of them. */
TEST_F(LongOperations, OtherKeysTypedDuringAScanStay) {
    start(100);
    type_ahead(demo_session::key_down);
    type_ahead(key_char('x'));
    press(loop, key_char('s'));
    EXPECT_EQ(loop.view, VIEW_TREE);
    EXPECT_EQ(con_script_pending(), 2u);
}

/* An 'r' typed before the drive fails does not answer the prompt; the 'a'
 * typed at the prompt does, so the root's read is aborted. */
TEST_P(LongOperationsSweep, KeysTypedBeforeTheCriticalPromptDoNotAnswerIt) {
    start(0);
    plat_inject_critical(FaultSite::find, 1, 2, 2);
    type_ahead(key_char('r'));
    queue({key_char('a')});
    press(loop, key_char('s'));
    EXPECT_TRUE(row25_seen(" CRITICAL ERROR: Drive C : DRIVE NOT READY / R)etry A)bort"));
    EXPECT_EQ(tree_check::rows_of(drive_table[2].tree), (std::vector<tree_check::Row>{{0, "<ROOT>"}}));
    EXPECT_EQ(con_script_pending(), 0u);
    EXPECT_EQ(con_script_overrun(), 0u);
}

/* The printout goes on after the answer: the terminal shows row 25 put
 * back at once, not only at the next key wait. */
TEST_F(LongOperations, RowTwentyFiveIsShownAgainAsSoonAsThePromptIsAnswered) {
    TempTree spool{"spool"};
    std::string printer = spool.path("printer.out");
    options.printer = printer.c_str();
    start(0);
    for (KeyPress answer : {key_char('r'), key_char('a')}) {
        row25_log.clear();
        plat_inject_critical(FaultSite::printer, 2, 9, 0);
        queue({key_char('n'), answer});
        press(loop, key_char('p'));
        const std::string prompt = " CRITICAL ERROR: Drive A : PROBLEM WITH PRINTER / R)etry A)bort";
        size_t at = 0;
        while (at < row25_log.size() && row25_log[at] != prompt) ++at;
        ASSERT_LT(at + 1, row25_log.size()) << "no refresh after the answer";
        EXPECT_EQ(row25_log[at + 1], msg("Printing . . ."));
    }
}

}  // namespace

namespace {

/* The tests' clock step that makes the k-th point the first call of the
 * progress handler (a call is due 100 ms after the start). */
unsigned step_for_first_call_at(unsigned k) { return (100 + k - 1) / k; }

/* Ctrl+C met at each directory of a rescan in turn, then at each buffer of
 * a log read: every time the drive keeps its tree and the heap holds just
 * that tree again. */
TEST_P(LongOperationsSweep, ABreakAtEveryPointOfARescanAndOfALogRead) {
    start(0);
    press(loop, key_char('s'));
    DirNode* previous = drive_table[2].tree;
    long blocks = plat_live_blocks();
    long descriptors = open_descriptors();
    for (unsigned k = 1; k <= FIXTURE_ROWS.size(); ++k) {
        SCOPED_TRACE("scan, point " + std::to_string(k));
        row25_log.clear();
        plat_progress_clock(step_for_first_call_at(k));
        type_ahead(CTRL_C);
        queue({key_enter});
        press(loop, key_char('s'));
        EXPECT_TRUE(row25_seen(err("Error building directory tree", "Invalid function number")));
        EXPECT_EQ(drive_table[2].tree, previous);
        EXPECT_EQ(plat_live_blocks(), blocks);
        EXPECT_EQ(con_script_pending(), 0u);
        expect_nothing_left(descriptors);
    }
    std::vector<tree_check::Row> rows = {{0, "<ROOT>"}};
    for (int i = 0; i < 1199; ++i) rows.push_back({1, "D" + std::to_string(1000 + i)});
    DirNode* big = tree_check::make_tree(rows);
    ASSERT_EQ(write_tree_log(nullptr, big, 2), 1);
    free_dir_tree(big);
    for (unsigned k = 1; k <= 5; ++k) {  /* 7 + 14 * 1200 bytes: five buffers */
        SCOPED_TRACE("log read, buffer " + std::to_string(k));
        row25_log.clear();
        plat_progress_clock(step_for_first_call_at(k));
        type_ahead(CTRL_C);
        queue({key_enter});
        press(loop, key_char('r'));
        EXPECT_TRUE(row25_seen(err("Error reading tree log", "Invalid function number")));
        EXPECT_EQ(drive_table[2].tree, previous);
        EXPECT_EQ(plat_live_blocks(), blocks);
        EXPECT_EQ(con_script_pending(), 0u);
        expect_nothing_left(descriptors);
    }
    EXPECT_EQ(con_script_overrun(), 0u);
}

/* Out of memory at every node of a rescan: the previous tree is gone as
 * before a scan, the part of the new one freed, the failure reported. */
TEST_P(LongOperationsSweep, OutOfMemoryAtEveryNodeOfARescan) {
    start(0);
    press(loop, key_char('s'));
    long descriptors = open_descriptors();
    for (unsigned nth = 1; nth <= FIXTURE_ROWS.size() + 1; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        bool fails = nth <= FIXTURE_ROWS.size();
        row25_log.clear();
        plat_fail_alloc(nth);
        if (fails) queue({key_enter});
        press(loop, key_char('s'));
        plat_fail_alloc(0);
        EXPECT_EQ(con_script_pending(), 0u);
        if (fails) {
            EXPECT_TRUE(row25_seen(err("Error building directory tree", "Not enough memory")));
            EXPECT_EQ(drive_table[2].tree, nullptr);
            EXPECT_EQ(plat_live_blocks(), 0);
            press(loop, key_char('s'));
        }
        EXPECT_EQ(tree_check::rows_of(drive_table[2].tree), FIXTURE_ROWS);
        EXPECT_EQ(plat_live_blocks(), static_cast<long>(FIXTURE_ROWS.size()));
        expect_nothing_left(descriptors);
    }
}

}  // namespace

namespace {

/* What a test does to the drive at the second call of the handler, while
 * the scan is under way. */
void (*change_at_second_call)() = nullptr;
int handler_calls = 0;
std::string changing_root;

int changing_handler(const SysProgress* progress) {
    if (++handler_calls == 2 && change_at_second_call) change_at_second_call();
    return progress_handler(progress);
}

void remove_and_rename() {
    fixture::remove_tree(changing_root + "/C");
    std::rename((changing_root + "/A/SUB.X").c_str(), (changing_root + "/A/OTHER").c_str());
}
void remove_the_root() { fixture::remove_tree(changing_root); }

/* Directories removed or renamed under the scan, and the drive's root
 * itself removed: no crash, a tree that keeps every invariant or the
 * failure reset, and nothing leaked. */
TEST_P(LongOperationsSweep, DirectoriesThatVanishDuringAScan) {
    struct Case {
        const char* what;
        void (*change)();
    };
    const Case cases[] = {{"a directory removed, another renamed", remove_and_rename},
                          {"the drive's root removed", remove_the_root}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        close_session(loop);
        fixture::make_dir(tree.path("A/B/DEEP"));
        fixture::make_dir(tree.path("A/SUB.X"));
        fixture::make_dir(tree.path("C"));
        start(100);
        press(loop, key_char('l'));
        changing_root = tree.root;
        change_at_second_call = c.change;
        handler_calls = 0;
        long descriptors = open_descriptors();
        sys_set_progress_handler(changing_handler);
        press(loop, key_char('t'));
        sys_set_progress_handler(progress_handler);
        expect_nothing_left(descriptors);
        if (drive_table[2].tree != nullptr) {
            EXPECT_EQ(tree_check::check_tree(drive_table[2].tree), "");
            EXPECT_EQ(plat_live_blocks(), tree_check::count_nodes(drive_table[2].tree));
        } else {
            EXPECT_EQ(loop.view, VIEW_NONE);
            EXPECT_EQ(plat_live_blocks(), 0);
        }
        EXPECT_GE(handler_calls, 2);
        fixture::make_dir(tree.root);
    }
    EXPECT_LT(con_script_overrun(), 20u);
}

}  // namespace
