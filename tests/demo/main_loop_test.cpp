// SPDX-License-Identifier: MIT
/* The main loop's passes: the first page, the Alt search (wrap, digits, no
 * match, keys without a table row), which keys ring in which view, the exit
 * prompt with C, O, Esc and other keys, and the directory view left without
 * any entry.  Keys go to main_loop_key one pass each, as main_loop hands
 * them over; what a command waits for is queued first. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "demo/demo.h"
#include "platform/console_backends.h"
#include "tests/support/demo_session.h"
#include "tests/support/fixture.h"

using namespace demo_session;

namespace {

constexpr KeyPress DOWN = demo_session::key_down;
constexpr KeyPress UP = demo_session::key_up;
constexpr KeyPress LEFT = demo_session::key_left;
constexpr KeyPress RIGHT = demo_session::key_right;
constexpr KeyPress HOME = demo_session::key_home;
constexpr KeyPress END = demo_session::key_end;
const std::string EXIT_PROMPT = " MSG: Exit to Current or Original directory (C/O)? \x11";

/* Names in list order: directories, then files. */
const char* const ROOT_NAMES[] = {"ALPHA", "BETA", "MID", "0ZERO", "1ST", "9LIVES", "APPLE", "AXE", "BOX", "M1"};
constexpr int ROOT_COUNT = sizeof ROOT_NAMES / sizeof ROOT_NAMES[0];

class MainLoopTest : public ::testing::Test {
protected:
    TempTree tree{"mainloop"};
    TempTree other{"mainloop-d"};
    MainLoop loop{};

    void SetUp() override {
        // Leaves first: making a directory inside one changes its time.
        for (const char* d : {"ALPHA/INNER/DEEP", "ALPHA/INNER", "ALPHA", "BETA", "MID"})
            fixture::make_dir(tree.path(d), fixed_time());
        for (const char* f : {"0ZERO.TXT", "1ST.TXT", "9LIVES.TXT", "APPLE.TXT", "AXE.TXT", "BOX.TXT", "M1.TXT"})
            fixture::make_file(tree.path(f), 10, fixed_time());
        fixture::make_dir(other.path("ON_D"), fixed_time());
    }
    void TearDown() override { close_session(loop); }

    void start(const std::string& cwd_rel = "") {
        open_machine("C=" + tree.root + ";D=" + other.root, cwd_rel.empty() ? tree.root : tree.path(cwd_rel));
        ASSERT_TRUE(start_loop(loop)) << screen_dump();
    }
    const char* highlighted_name() {
        auto* e = static_cast<FileEntry*>(loop.dir_window.highlighted);
        return e ? e->name : "(none)";
    }
    std::string name_on_row(int row) { return row_text(row).substr(1, 8); }
};

TEST_F(MainLoopTest, FirstPageShowsTheStartDirectoryWithItsFirstEntryHighlighted) {
    start();
    EXPECT_TRUE(menu_bar_ok());
    EXPECT_TRUE(row_is(2, " C:\\", ATTR_PATH));
    EXPECT_TRUE(row_is(25, MSG_SELECT_FILE, ATTR_MESSAGE));
    for (int i = 0; i < ROOT_COUNT; ++i) {
        int row = LIST_TOP + i;
        EXPECT_EQ(name_on_row(row), padded(ROOT_NAMES[i]).substr(0, 8)) << row;
        EXPECT_EQ(row_attrs(row), std::string(80, static_cast<char>(row == 3 ? ATTR_BAR : ATTR_LIST))) << row;
    }
    EXPECT_TRUE(list_row_is(3, " ALPHA      dir    02:30 pm    03-01-20           0    ____D_", true));
    EXPECT_TRUE(list_row_is(9, " APPLE     .TXT    02:30 pm    03-01-20          10    _____A", false));
    for (int row = LIST_TOP + ROOT_COUNT; row <= LIST_BOTTOM; ++row) ASSERT_TRUE(blank_row_is(row, 1)) << row;
    EXPECT_EQ(loop.view, VIEW_DIR);
    EXPECT_EQ(loop.highlight_row, 3);
    EXPECT_EQ(loop.dir_window.first_shown, loop.dir_list);
    EXPECT_EQ(loop.dir_window.highlighted, loop.dir_list);
    EXPECT_STREQ(static_cast<FileEntry*>(loop.dir_window.last_shown)->name, "M1");
    EXPECT_EQ(con_bell_count(), 0u);
}

TEST_F(MainLoopTest, AltSearchFindsTheNextNameWithWrapAndOpensThePageThere) {
    start();
    struct Step {
        char key;
        const char* want;
    };
    const Step steps[] = {
        {'a', "APPLE"}, {'A', "AXE"},   {'a', "ALPHA"},  // past the end to the first
        {'b', "BETA"},  {'b', "BOX"},   {'b', "BETA"},
        {'1', "1ST"},   {'0', "0ZERO"}, {'9', "9LIVES"}, {'m', "M1"}, {'m', "MID"},
    };
    for (const Step& s : steps) {
        press(loop, key_alt(s.key));
        ASSERT_STREQ(highlighted_name(), s.want) << "Alt+" << s.key;
        EXPECT_EQ(loop.dir_window.first_shown, loop.dir_window.highlighted);
        EXPECT_EQ(loop.highlight_row, 3);
        EXPECT_EQ(name_on_row(3), padded(s.want).substr(0, 8));
        EXPECT_EQ(con_cell_attr(1, 3), ATTR_BAR);
        EXPECT_EQ(con_cell_attr(1, 4), ATTR_LIST);
    }
    EXPECT_EQ(con_bell_count(), 0u);
    // The page begins at the match and runs to the end of the list.
    EXPECT_EQ(name_on_row(4), padded("0ZERO").substr(0, 8));
    EXPECT_EQ(name_on_row(LIST_TOP + ROOT_COUNT - 3), padded("M1").substr(0, 8));
    EXPECT_TRUE(blank_row_is(LIST_TOP + ROOT_COUNT - 2, 1));
}

/* Every top-row digit with Alt searches for its own digit; the names are
 * laid out so that no digit's match is the entry after the highlight. */
TEST_F(MainLoopTest, EveryAltDigitSearchesForItsDigit) {
    TempTree digits("altdigits");
    const char* const names[] = {"5E", "3C", "8H", "1A", "0J", "6F", "9I", "2B", "7G", "4D"};
    for (const char* n : names) fixture::make_file(digits.path(std::string(n) + ".TXT"), 1, fixed_time());
    open_machine("C=" + digits.root, digits.root);
    ASSERT_TRUE(start_loop(loop));
    for (char c : {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0'}) {
        press(loop, key_alt(c));
        const char* name = highlighted_name();
        EXPECT_EQ(name[0], c) << "Alt+" << c << " found " << name;
        EXPECT_EQ(loop.dir_window.first_shown, loop.dir_window.highlighted);
        EXPECT_EQ(loop.highlight_row, 3);
        EXPECT_EQ(row_text(3).substr(1, 2), std::string(name).substr(0, 2));
    }
    EXPECT_EQ(con_bell_count(), 0u);
}

TEST_F(MainLoopTest, AltSearchWithoutMatchRingsAndChangesNothing) {
    start();
    press(loop, key_alt('9'));
    ASSERT_STREQ(highlighted_name(), "9LIVES");
    std::string before = screen();
    for (char c : {'9', 'z', 'q', '5'}) {  // 9LIVES is the only 9 and is itself never tested
        unsigned long bells = con_bell_count();
        press(loop, key_alt(c));
        EXPECT_EQ(con_bell_count() - bells, 1u) << c;
        EXPECT_TRUE(screen() == before) << c;
        EXPECT_STREQ(highlighted_name(), "9LIVES");
    }
}

TEST_F(MainLoopTest, AltWithKeysWithoutTableRowIsDroppedSilently) {
    start();
    press(loop, DOWN);
    std::string before = screen();
    const KeyPress keys[] = {
        key_ext(104, KBD_ALT),               // Alt+F1
        KeyPress{13, SCAN_ENTER, KBD_ALT},   // Alt+Enter: no Enter either
        key_ext(SCAN_UP, KBD_ALT),           // Alt+Up: no move
        key_ext(SCAN_DOWN, KBD_ALT),         // Alt+Down
        key_ext(SCAN_DEL, KBD_ALT),          // Alt+Del: nothing deleted
        KeyPress{27, SCAN_ESC, KBD_ALT},     // Alt+Esc: no prompt
        key_ext(130, KBD_ALT),               // Alt+- (past the digit rows)
    };
    for (const KeyPress& k : keys) {
        press(loop, k);
        EXPECT_TRUE(screen() == before) << int(k.scan);
    }
    EXPECT_EQ(con_bell_count(), 0u);
    EXPECT_EQ(loop.highlight_row, 4);
    EXPECT_FALSE(loop.leaving);
}

TEST_F(MainLoopTest, KeysThatMeanNothingAreSilentAndChangeNothing) {
    start();
    std::string before = screen();
    const KeyPress keys[] = {key_char('x'), key_char('z'), key_char('5'), key_ext(59), KeyPress{1, 30, KBD_CTRL},
                             LEFT, RIGHT, key_ext(74), key_ext(76), key_ext(78), KeyPress{' ', 57, 0}};
    for (const KeyPress& k : keys) press(loop, k);
    EXPECT_TRUE(screen() == before);
    EXPECT_EQ(con_bell_count(), 0u);
}

/* The bell rule of the view table: Alt with a table row outside the
 * directory and tree views, W outside the tree view, P outside the
 * directory and tree views. */
TEST_F(MainLoopTest, BellRulePerView) {
    start();
    struct Case {
        char view_key;   /* 0: the start-up directory view */
        KeyPress key;
        unsigned long bells;
    };
    const Case cases[] = {
        {0, key_alt('q'), 1},   {0, key_alt('a'), 0},   {0, key_char('w'), 1},
        {'T', key_alt('a'), 0}, {'T', key_alt('q'), 1},
        {'L', key_alt('a'), 1}, {'L', key_char('w'), 1}, {'L', key_char('p'), 1}, {'L', UP, 0},
        {'N', key_alt('a'), 1}, {'N', key_char('w'), 1}, {'N', key_char('p'), 1}, {'N', DOWN, 0},
        {'N', key_enter, 0},    {'N', key_ins, 0},      {'N', key_del, 0},
    };
    for (const Case& c : cases) {
        press(loop, key_char('d'));
        if (c.view_key == 'T' || c.view_key == 'L') press(loop, key_char(c.view_key));
        if (c.view_key == 'N') {
            queue({key_enter});
            press(loop, key_char('r'));  // no tree log: the failure reset
            ASSERT_EQ(loop.view, VIEW_NONE);
        }
        unsigned long bells = con_bell_count();
        press(loop, c.key);
        EXPECT_EQ(con_bell_count() - bells, c.bells) << "view " << (c.view_key ? c.view_key : 'D') << " key "
                                                     << int(c.key.ch) << "/" << int(c.key.scan);
    }
}

TEST_F(MainLoopTest, LowerCaseLettersActLikeCapitals) {
    start();
    press(loop, key_char('l'));
    EXPECT_EQ(loop.view, VIEW_DRIVES);
    press(loop, key_char('d'));
    EXPECT_EQ(loop.view, VIEW_DIR);
    press(loop, key_char('t'));
    EXPECT_EQ(loop.view, VIEW_TREE);
    press(loop, key_char('L'));
    EXPECT_EQ(loop.view, VIEW_DRIVES);
}

TEST_F(MainLoopTest, ExitPromptWithOtherKeysPutsRowBack) {
    start();
    press(loop, DOWN);
    std::string before = screen();
    const KeyPress others[] = {key_char('x'), key_enter, DOWN, key_ext(59), key_char('q')};
    for (const KeyPress& k : others) {
        queue({k});
        record_screens();
        unsigned long bells = con_bell_count();
        press(loop, key_esc);
        EXPECT_FALSE(loop.leaving);
        EXPECT_EQ(con_bell_count() - bells, 1u);
        EXPECT_EQ(con_script_pending(), 0u);
        EXPECT_EQ(con_cursor_shape(), 0);
        EXPECT_TRUE(screen() == before) << "row 25 back, and an extended key did not move the highlight";
        ASSERT_EQ(rows_at_waits(25).size(), 1u);
        EXPECT_EQ(rows_at_waits(25)[0], EXIT_PROMPT);
        EXPECT_EQ(attrs_when_shown(25, EXIT_PROMPT), std::string(80, static_cast<char>(ATTR_MESSAGE)));
        CursorAt at = cursors_at_waits().at(0);
        EXPECT_EQ(at.shape, 1);
        EXPECT_EQ(at.row, 25);
        EXPECT_EQ(at.col, static_cast<int>(EXIT_PROMPT.size())) << "the cursor stands on the arrow";
    }
}

TEST_F(MainLoopTest, ExitWithOOrEscLeavesTheStartDirectoryCurrent) {
    for (KeyPress answer : {key_char('o'), key_char('O'), key_esc}) {
        start("BETA");
        press(loop, DOWN);       // nothing: BETA holds only its parent entry
        press(loop, key_enter);  // "\..": up to C:\ .
        ASSERT_STREQ(loop.current_path, "C:\\");
        press(loop, key_enter);  // into ALPHA
        ASSERT_STREQ(loop.current_path, "C:\\ALPHA\\");
        queue({answer});
        press(loop, key_esc);
        EXPECT_TRUE(loop.leaving);
        char cwd[PATH_SIZE];
        ASSERT_NE(sys_get_cwd(cwd, PATH_SIZE), nullptr);
        EXPECT_STREQ(cwd, "C:\\BETA");
        close_session(loop);
    }
}

TEST_F(MainLoopTest, ExitWithCMakesTheShownDirectoryCurrent) {
    start();
    press(loop, key_enter);  // C:\ALPHA\ .
    press(loop, DOWN);
    press(loop, key_enter);  // C:\ALPHA\INNER\ .
    ASSERT_STREQ(loop.current_path, "C:\\ALPHA\\INNER\\");
    queue({key_char('c')});
    press(loop, key_esc);
    EXPECT_TRUE(loop.leaving);
    char cwd[PATH_SIZE];
    ASSERT_NE(sys_get_cwd(cwd, PATH_SIZE), nullptr);
    EXPECT_STREQ(cwd, "C:\\ALPHA\\INNER");
    EXPECT_EQ(sys_get_drive(), 2);
    close_session(loop);

    // At a root the path goes over whole; the drive is selected first.
    start("MID");
    press(loop, key_char('l'));
    for (int i = 0; i < 3; ++i) press(loop, DOWN);  // A:, B:, C:, D:
    press(loop, key_enter);                          // D: and its tree
    ASSERT_STREQ(loop.current_path, "D:\\");
    queue({key_char('C')});
    press(loop, key_esc);
    EXPECT_TRUE(loop.leaving);
    EXPECT_EQ(sys_get_drive(), 3);
    ASSERT_NE(sys_get_cwd(cwd, PATH_SIZE), nullptr);
    EXPECT_STREQ(cwd, "D:\\");
}

TEST_F(MainLoopTest, ExitWithCFromAPathThatIsNoDirectoryStaysAtTheStart) {
    start("MID");
    std::strcpy(loop.current_path, "*PATH TOO LONG*");
    queue({key_char('c')});
    press(loop, key_esc);
    EXPECT_TRUE(loop.leaving);
    char cwd[PATH_SIZE];
    ASSERT_NE(sys_get_cwd(cwd, PATH_SIZE), nullptr);
    EXPECT_STREQ(cwd, "C:\\MID");
    EXPECT_EQ(sys_get_drive(), 2);
}

/* After the last entry of a directory list is deleted the view has no
 * highlighted entry: keys that need one do nothing at all. */
TEST_F(MainLoopTest, EmptyDirectoryViewIgnoresKeysThatNeedAnEntry) {
    TempTree lone("lone");
    fixture::make_file(lone.path("ONLY.TXT"), 3, fixed_time());
    open_machine("C=" + lone.root, lone.root);
    ASSERT_TRUE(start_loop(loop));
    press(loop, key_del);
    ASSERT_EQ(loop.view, VIEW_DIR);
    ASSERT_EQ(loop.dir_list, nullptr);
    ASSERT_EQ(loop.dir_window.highlighted, nullptr);
    std::string before = screen();
    unsigned long bells = con_bell_count();
    const KeyPress keys[] = {UP,   DOWN, HOME, END, key_pgup, key_pgdn, LEFT, RIGHT,
                             key_del, key_enter, key_alt('o'), key_alt('1'), KeyPress{'8', 72, 0},
                             KeyPress{'.', 83, 0}};
    for (const KeyPress& k : keys) {
        press(loop, k);
        ASSERT_TRUE(screen() == before) << int(k.ch) << "/" << int(k.scan);
    }
    EXPECT_EQ(con_bell_count(), bells);
    EXPECT_EQ(con_script_pending(), 0u);
    press(loop, key_char('d'));  // D works as usual and brings the entry back
    ASSERT_NE(loop.dir_list, nullptr);
    EXPECT_STREQ(loop.dir_list->name, "ONLY");
    EXPECT_EQ(con_cell_attr(1, 3), ATTR_BAR);
}

}  // namespace
