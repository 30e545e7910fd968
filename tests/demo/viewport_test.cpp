// SPDX-License-Identifier: MIT
/* What the program tells the console for a terminal shorter than the
 * screen: after every key the highlight's row is among the rows shown, in
 * every view and through every kind of move; the intro shows its rows and
 * the intro and help screens scroll with Up and Down.  The view is taken
 * as the terminal back end takes it before each key (console_view_now). */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "platform/console/console_state.h"
#include "platform/console_backends.h"
#include "platform/key_codes.h"
#include "tests/support/demo_session.h"
#include "tests/support/fixture.h"

using namespace demo_session;

namespace {

class ViewportTest : public ::testing::Test {
protected:
    TempTree tree{"viewport"};
    MainLoop loop{};

    void SetUp() override {
        for (const char* d : {"ALPHA/INNER", "ALPHA", "BETA"}) fixture::make_dir(tree.path(d), fixed_time());
        make_files(tree, "", "F", 40);
        make_files(tree, "ALPHA/INNER", "G", 30);
        open_machine("C=" + tree.root, tree.root);
    }
    void TearDown() override { close_session(loop); }
};

struct Moves {
    const char* what;
    std::vector<KeyPress> keys;
};

TEST_F(ViewportTest, TheHighlightIsShownAfterEveryKey) {
    const KeyPress down = demo_session::key_down, up = demo_session::key_up;
    const KeyPress pgdn = key_ext(SCAN_PGDN), pgup = key_ext(SCAN_PGUP);
    const KeyPress end = key_ext(SCAN_END), home = key_ext(SCAN_HOME);
    const KeyPress right = demo_session::key_right, left = demo_session::key_left;
    std::vector<KeyPress> down_all(30, down), up_all(30, up);
    const Moves moves[] = {
        {"Down past the rows shown, then Up back", [&] {
             std::vector<KeyPress> k = down_all;
             k.insert(k.end(), up_all.begin(), up_all.end());
             return k;
         }()},
        {"paging and the ends", {down, down, down, down, down, down, down, down, down, down, down, pgdn, pgup, end, home, end}},
        {"the search puts the match on the top row", {end, key_alt('F')}},
        {"the tree: Right into a deep list, Left out, End", {key_char('T'), right, right, right, right, left, left, end}},
        {"the drive list", {key_char('L'), down, down, down, down}},
    };
    const int sizes[][2] = {{80, 24}, {80, 23}, {70, 20}, {60, 12}};
    for (const auto& size : sizes) {
        for (const Moves& m : moves) {
            SCOPED_TRACE(std::string(m.what) + " at " + std::to_string(size[0]) + "x" + std::to_string(size[1]));
            close_session(loop);
            open_machine("C=" + tree.root, tree.root);
            ASSERT_TRUE(start_loop(loop)) << screen_dump();
            for (const KeyPress& k : m.keys) {
                press(loop, k);
                ConsoleView v = console_view_now(size[0], size[1]);
                ASSERT_GT(view_terminal_row(v, loop.highlight_row), 0) << "row " << loop.highlight_row;
            }
        }
    }
}

/* The first list row shown after the intro has read the keys. */
int intro_top_after(const std::vector<KeyPress>& keys) {
    EXPECT_TRUE(startup());
    console_view_now(60, 12);  // the terminal's size, as its back end reads it
    for (const KeyPress& k : keys) con_script_key(k.ch, k.scan, k.shift);
    con_script_key(ENTER_KEY.ch, ENTER_KEY.scan);
    show_intro();
    EXPECT_EQ(con_script_pending(), 0u);
    free_dir_list(startup_dir_list);
    startup_dir_list = nullptr;
    return console_view_now(60, 12).list_top;
}

TEST_F(ViewportTest, TheIntroShowsItsRowsAndScrolls) {
    const KeyPress down = demo_session::key_down, up = demo_session::key_up;
    struct Case {
        const char* what;
        std::vector<KeyPress> keys;
        int top;
    } cases[] = {
        {"its nine rows in the ten shown", {}, 8},
        {"Down twice, Up once", {down, down, up}, 9},
        {"Down stops at the list area's end", std::vector<KeyPress>(30, down), 15},
        {"Up stops at its top", std::vector<KeyPress>(30, up), 3},
        {"other keys move nothing", {key_char('x'), key_ext(SCAN_PGDN)}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open_machine("C=" + tree.root, tree.root);
        EXPECT_EQ(intro_top_after(c.keys), c.top);
    }
}

TEST_F(ViewportTest, HelpOpensAtItsTopScrollsAndGivesTheHighlightBack) {
    ASSERT_TRUE(start_loop(loop));
    for (int i = 0; i < 15; ++i) press(loop, demo_session::key_down);  // highlight on row 18
    EXPECT_EQ(console_view_now(60, 12).list_top, 9);
    std::string before = screen();
    for (int i = 0; i < 12; ++i) queue({demo_session::key_down});
    queue({ESC_KEY});
    press(loop, key_char('h'));
    EXPECT_EQ(con_script_pending(), 0u);
    EXPECT_EQ(screen(), before) << "help puts the screen back";
    /* Help opened at its top (rows 3-12) and went down to 15-24; the
     * highlight on row 18 is among those, so they stay. */
    ConsoleView v = console_view_now(60, 12);
    EXPECT_EQ(v.list_top, 15);
    EXPECT_GT(view_terminal_row(v, 18), 0);
}

/* The first column a 60-column terminal showed at each key wait. */
std::vector<int> lefts_at_waits;
void note_left() { lefts_at_waits.push_back(console_view_now(60, 12).left); }

TEST_F(ViewportTest, RightAndLeftShowTheEndsOfTheHelpScreen) {
    ASSERT_TRUE(start_loop(loop));
    lefts_at_waits.clear();
    record_row25(note_left);
    const KeyPress right = demo_session::key_right, left = demo_session::key_left;
    queue({right, key_char('x'), left, right, right, ESC_KEY});
    press(loop, key_char('h'));
    EXPECT_EQ(lefts_at_waits, (std::vector<int>{1, 21, 21, 1, 21, 21})) << "one note a key wait";
    EXPECT_EQ(console_view_now(60, 12).left, 1) << "help gone, the columns start at 1";
}

TEST_F(ViewportTest, ALineThatWaitsWithoutACursorShowsItsEnd) {
    struct Case {
        const char* what;
        void (*show)();
        KeyPress answer;
        int line_end;  /* the last column of the line */
    } cases[] = {
        {"an error line", [] { errno = 5; show_error("Error building directory list"); }, ENTER_KEY,
         static_cast<int>(std::strlen(error_line_text("Error building directory list", 5)))},
        {"the critical-error question", [] { critical_error_handler(0, 2, nullptr); }, key_char('a'),
         static_cast<int>(std::strlen(critical_error_line(0, 2, nullptr)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open_machine("C=" + tree.root, tree.root);
        ASSERT_TRUE(start_loop(loop));
        ASSERT_GT(c.line_end, 60);
        lefts_at_waits.clear();
        record_row25(note_left);
        queue({c.answer});
        c.show();
        ASSERT_EQ(lefts_at_waits.size(), 1u);
        EXPECT_EQ(lefts_at_waits[0], c.line_end - 58) << "the line's end one column left of the last shown";
        EXPECT_EQ(console_view_now(60, 12).left, 1) << "answered, the columns start at 1 again";
        close_session(loop);
    }
}

}  // namespace
