// SPDX-License-Identifier: MIT
/* The cursor keys over directory lists of 22, 30 and 50 entries, the drive
 * view, and the tree view with Left and Right (trees built in memory and
 * shown the way the tree command shows them).  Pages are checked whole:
 * which entry stands on each row, the highlight bar, the window links. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "platform/console_backends.h"
#include "platform/machine_hooks.h"
#include "tests/support/demo_session.h"
#include "tests/support/fixture.h"
#include "tests/support/tree_check.h"

using namespace demo_session;

namespace {

// Presses keys into a MainLoop and checks that the resulting screen and the loop's window pointers
// agree. Two fixtures carry this: one lists numbered files in a temporary directory or shows the
// drive list, the other hands the loop a directory tree built in memory. In both, start or show
// must run before the first press, and TearDown closes the session. The page checks walk the 22
// list rows, 3 to 24, and compare text, colours and the loop's own record of the highlight. Within
// a test the moves build on each other, so an expected position follows from the presses before
// it.
constexpr KeyPress UP = demo_session::key_up;
constexpr KeyPress DOWN = demo_session::key_down;
constexpr KeyPress LEFT = demo_session::key_left;
constexpr KeyPress RIGHT = demo_session::key_right;
constexpr KeyPress HOME = demo_session::key_home;
constexpr KeyPress END = demo_session::key_end;
constexpr KeyPress PGUP = demo_session::key_pgup;
constexpr KeyPress PGDN = demo_session::key_pgdn;

// Two digits with a leading zero, so 7 gives "F07"; the page checks rely on these names matching
// the files that start creates.
std::string file_name(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d", n);
    return name;
}

class DirNavigation : public ::testing::Test {
protected:
    TempTree tree{"nav"};
    MainLoop loop{};
    void TearDown() override { close_session(loop); }

    // Must be the first call of a test: it creates the files, opens the machine on their directory
    // and then starts the loop, whose list page_is reads. The ASSERT at the end leaves this
    // function on failure, not the calling test.
    void start(int count) {
        make_files(tree, "", "F", count);
        MachineOptions options;
        options.letters = 26;  // a drive list longer than a page
        open_machine("C=" + tree.root, tree.root, options);
        ASSERT_TRUE(start_loop(loop));
    }
    // Turns an entry pointer into its position by walking dir_list from 1. A pointer that is not
    // in the list, null included, gives 0, which no expected position uses, so a wrong window
    // pointer shows up as a mismatch.
    int index_of(void* entry) {
        int i = 1;
        for (FileEntry* e = loop.dir_list; e; e = e->next, ++i)
            if (e == entry) return i;
        return 0;
    }

    /* Rows 3.. show entries first..last (then blank rows); entry hl is
     * highlighted on row hl_row; the window agrees. */
    ::testing::AssertionResult page_is(int first, int last, int hl, int hl_row) {
        // Entry numbers follow from the row: for page_is(9, 30, 25, 19) row 3 must show entry 9,
        // row 19 entry 25 and row 24 entry 30.
        for (int row = LIST_TOP; row <= LIST_BOTTOM; ++row) {
            int n = first + row - LIST_TOP;
            if (n > last) {
                auto r = blank_row_is(row, 1);
                if (!r) return r << "\n" << screen_dump();
                continue;
            }
            // Column 0 is skipped and the next eight columns are compared with the blanks after
            // the name, so leftover characters from an earlier, longer name would fail the check.
            std::string name = row_text(row).substr(1, 8);
            if (name != padded(file_name(n)).substr(0, 8))
                return ::testing::AssertionFailure() << "row " << row << " shows " << name << ", want "
                                                     << file_name(n) << "\n" << screen_dump();
            // The whole width of 80 columns must carry one attribute, so a bar that is too short,
            // or one left behind on a row the highlight has quit, is found.
            uint8_t want = row == hl_row ? ATTR_BAR : ATTR_LIST;
            if (row_attrs(row) != std::string(80, static_cast<char>(want)))
                return ::testing::AssertionFailure() << "row " << row << " colours\n" << screen_dump();
        }
        // Ties hl to hl_row, which the loop above does not do: the arguments must satisfy hl =
        // first + hl_row - 3, as in 25 = 9 + 19 - 3.
        if (row_text(hl_row).substr(1, 8) != padded(file_name(hl)).substr(0, 8))
            return ::testing::AssertionFailure() << "highlight row " << hl_row << " does not show " << file_name(hl);
        // The screen could look right while the loop's own state is off, so the row number and
        // both window pointers are compared as well.
        if (loop.highlight_row != hl_row)
            return ::testing::AssertionFailure() << "highlight_row " << loop.highlight_row << ", want " << hl_row;
        if (index_of(loop.dir_window.first_shown) != first)
            return ::testing::AssertionFailure() << "first_shown is entry " << index_of(loop.dir_window.first_shown);
        if (index_of(loop.dir_window.highlighted) != hl)
            return ::testing::AssertionFailure() << "highlighted is entry " << index_of(loop.dir_window.highlighted);
        return ::testing::AssertionSuccess();
    }
};

// With 22 entries the list fills the page exactly, so there is nothing to scroll to. At the top
// the paging keys, Home, End and Up must leave the screen as it was; End does not even move the
// highlight, because the last entry is already visible.
TEST_F(DirNavigation, ShortListPagesNeverMoveAndEndsStop) {
    start(22);
    ASSERT_TRUE(page_is(1, 22, 1, 3));
    std::string before = screen();
    for (KeyPress k : {PGUP, PGDN, HOME, END, UP}) {
        press(loop, k);
        ASSERT_TRUE(screen() == before) << int(k.scan);
    }
    // 21 steps take the highlight from row 3 to row 24, the last entry; from there the same keys
    // are tried again, with Left and Right, which have no effect in a directory list.
    for (int i = 0; i < 21; ++i) press(loop, DOWN);
    ASSERT_TRUE(page_is(1, 22, 22, 24));
    before = screen();
    for (KeyPress k : {DOWN, PGDN, END, PGUP, HOME, LEFT, RIGHT}) {
        press(loop, k);
        ASSERT_TRUE(screen() == before) << int(k.scan);
    }
    // Keys that cannot move anything stay silent.
    EXPECT_EQ(con_bell_count(), 0u);
}

// Home and End act when the entry they aim for is off the page. Seven Downs put the highlight on
// entry 8; entry 1 is visible, so Home does nothing, while entry 30 is not, so End brings up 9 to
// 30 with the highlight on row 24.
TEST_F(DirNavigation, HomeAndEndStayWhenTheirEndIsOnThePage) {
    start(30);
    for (int i = 0; i < 7; ++i) press(loop, DOWN);
    ASSERT_TRUE(page_is(1, 22, 8, 10));
    std::string before = screen();
    press(loop, HOME);
    EXPECT_TRUE(screen() == before);
    press(loop, END);
    ASSERT_TRUE(page_is(9, 30, 30, 24));
    // Five rows up from entry 30 is entry 25 on row 19, a place from which a wrongly acting End
    // would visibly move the highlight.
    for (int i = 0; i < 5; ++i) press(loop, UP);
    before = screen();
    press(loop, END);  // the last entry is on the page already
    EXPECT_TRUE(screen() == before);
    ASSERT_TRUE(page_is(9, 30, 25, 19));
}

// A page move is cut to the number of entries beyond the page. With 30 entries, 8 lie below the
// first page, so PgDn moves the page from 1 to 9 and the highlight from 5 to 13, which keeps it on
// row 7; PgUp undoes exactly that.
TEST_F(DirNavigation, PageDownAndUpShiftPageAndHighlightTogether) {
    start(30);
    for (int i = 0; i < 4; ++i) press(loop, DOWN);
    ASSERT_TRUE(page_is(1, 22, 5, 7));
    press(loop, PGDN);
    ASSERT_TRUE(page_is(9, 30, 13, 7));
    EXPECT_EQ(index_of(loop.dir_window.last_shown), 30);
    std::string before = screen();
    press(loop, PGDN);
    EXPECT_TRUE(screen() == before);
    press(loop, PGUP);
    ASSERT_TRUE(page_is(1, 22, 5, 7));
    EXPECT_EQ(index_of(loop.dir_window.last_shown), 22);
    before = screen();
    press(loop, PGUP);
    EXPECT_TRUE(screen() == before);
}

// Long enough for a full page move of 22 as well as a cut one: the first entry shown goes 1, 23,
// 29 on the way down and 29, 7, 1 on the way up. End shows 29 to 50, since 50 - 21 = 29.
TEST_F(DirNavigation, FiftyEntriesEndThenHome) {
    start(50);
    press(loop, END);
    ASSERT_TRUE(page_is(29, 50, 50, 24));
    EXPECT_EQ(index_of(loop.dir_window.last_shown), 50);
    press(loop, HOME);
    ASSERT_TRUE(page_is(1, 22, 1, 3));
    press(loop, PGDN);
    ASSERT_TRUE(page_is(23, 44, 23, 3));
    press(loop, PGDN);  // only 6 more below
    ASSERT_TRUE(page_is(29, 50, 29, 3));
    press(loop, PGUP);
    ASSERT_TRUE(page_is(7, 28, 7, 3));
    press(loop, PGUP);  // only 6 more above
    ASSERT_TRUE(page_is(1, 22, 1, 3));
}

// The page shifts by one when the highlight is already on the edge row: the 22nd Down moves the
// page to 2 to 23 with the highlight still on row 24. Going back, 21 Ups stay inside the page and
// the next one scrolls.
TEST_F(DirNavigation, OneRowMovesScrollAtTheEdgesOfTheArea) {
    start(30);
    for (int i = 0; i < 21; ++i) press(loop, DOWN);
    ASSERT_TRUE(page_is(1, 22, 22, 24));
    press(loop, DOWN);
    ASSERT_TRUE(page_is(2, 23, 23, 24));
    EXPECT_EQ(index_of(loop.dir_window.last_shown), 23);
    for (int i = 0; i < 21; ++i) press(loop, UP);
    ASSERT_TRUE(page_is(2, 23, 2, 3));
    press(loop, UP);
    ASSERT_TRUE(page_is(1, 22, 1, 3));
    EXPECT_EQ(index_of(loop.dir_window.last_shown), 22);
    // Scrolling must touch the list rows alone: the menu bar, the path on row 2 and the message on
    // row 25 have to survive it.
    EXPECT_TRUE(menu_bar_ok());
    EXPECT_TRUE(row_is(2, " C:\\", ATTR_PATH));
    EXPECT_TRUE(row_is(25, MSG_SELECT_FILE, ATTR_MESSAGE));
}

/* Keypad keys report digits with the cursor scan codes: the first dispatch
 * ignores the digit, the second moves. */
TEST_F(DirNavigation, KeypadDigitsMoveLikeTheCursorKeys) {
    start(30);
    for (int i = 0; i < 4; ++i) press(loop, KeyPress{'2', SCAN_DOWN, 0});
    ASSERT_TRUE(page_is(1, 22, 5, 7));
    press(loop, KeyPress{'3', SCAN_PGDN, 0});
    ASSERT_TRUE(page_is(9, 30, 13, 7));
    press(loop, KeyPress{'9', SCAN_PGUP, 0});
    ASSERT_TRUE(page_is(1, 22, 5, 7));
    press(loop, KeyPress{'1', SCAN_END, 0});
    ASSERT_TRUE(page_is(9, 30, 30, 24));
    // Entry 30 stands on row 24, so Up goes to entry 29 on row 23 without scrolling; Home then has
    // to change the page, as entry 1 is not on it.
    press(loop, KeyPress{'8', SCAN_UP, 0});
    ASSERT_TRUE(page_is(9, 30, 29, 23));
    press(loop, KeyPress{'7', SCAN_HOME, 0});
    ASSERT_TRUE(page_is(1, 22, 1, 3));
    EXPECT_EQ(con_bell_count(), 0u);
}

/* The same keys as a terminal in application keypad mode sends them,
 * through the console's decoder. */
TEST_F(DirNavigation, KeypadBytesFromTheTerminalMoveTheHighlight) {
    start(30);
    struct Step {
        const char* bytes;
        int first, hl, row;
    };
    // Each step starts from the state the one before left behind. Two Downs reach entry 3; PgDn
    // shifts by the 8 entries left below to entry 11, still on row 5; Up gives 10, PgUp goes back
    // 8 to 2, and End and Home go to the two ends.
    const Step steps[] = {
        {"\x1bOr", 1, 2, 4},   {"\x1bOr", 1, 3, 5},  {"\x1bOs", 9, 11, 5}, {"\x1bOx", 9, 10, 4},
        {"\x1bOy", 1, 2, 4},   {"\x1bOq", 9, 30, 24}, {"\x1bOw", 1, 1, 3},
    };
    for (const Step& st : steps) {
        con_script_bytes(st.bytes, std::strlen(st.bytes));
        // The key is read back through the keyboard layer instead of being built by hand, so the
        // decoder's character and scan code are what the loop receives; the shift state is fetched
        // separately and filled in.
        KeyPress k = kbd_read_key();
        k.shift = kbd_shift_state();
        EXPECT_NE(k.ch, 0) << "keypad keys report their Num Lock character";
        press(loop, k);
        // A full page ends 21 entries after its first. The failure message skips the escape byte
        // and prints the rest of the sequence.
        ASSERT_TRUE(page_is(st.first, st.first + 21, st.hl, st.row)) << st.bytes + 1;
    }
}

// Three files are enough here because the list under test is the drive list. The first highlighted
// drive is already at the top, so Up belongs with the keys that must change nothing.
TEST_F(DirNavigation, DriveViewMovesOnlyUpAndDownAndKeepsThePathLine) {
    start(3);
    press(loop, key_char('l'));
    ASSERT_EQ(loop.view, VIEW_DRIVES);
    std::string path_line = row_text(2);
    std::string before = screen();
    for (KeyPress k : {PGUP, PGDN, HOME, END, LEFT, RIGHT, UP}) {
        press(loop, k);
        ASSERT_TRUE(screen() == before) << int(k.scan);
    }
    int count = 0;
    // The scrolling part below needs more than 22 drives; with fewer, the 22nd Down would have
    // nowhere to go and its checks would mislead.
    for (DriveRec* d = loop.drive_list; d; d = d->next) ++count;
    ASSERT_GT(count, 22) << "the drive list fills more than a page";
    for (int i = 0; i < 21; ++i) press(loop, DOWN);
    EXPECT_EQ(loop.highlight_row, 24);
    press(loop, DOWN);  // scrolls
    EXPECT_EQ(loop.highlight_row, 24);
    // 22 Downs from A, index 0, reach index 22, which is W. With W on row 24 the page starts 21
    // drives earlier, at index 1.
    DriveRec* w = &drive_table['W' - 'A'];
    EXPECT_EQ(loop.drive_window.highlighted, w);
    EXPECT_EQ(loop.drive_window.first_shown, &drive_table[1]);
    EXPECT_TRUE(list_row_is(24, item_line(w, VIEW_DRIVES), true));
    // The row the bar has just left must be redrawn plain after the scroll.
    EXPECT_TRUE(list_row_is(23, item_line(&drive_table['V' - 'A'], VIEW_DRIVES), false));
    EXPECT_TRUE(list_row_is(3, item_line(&drive_table[1], VIEW_DRIVES), false));
    EXPECT_EQ(row_text(2), path_line);
}

/* Tree view over an in-memory tree of drive C:, shown as the tree command
 * shows one: root on row 3, highlighted, its path on row 2. */
class TreeNavigation : public ::testing::Test {
protected:
    TempTree tree{"treenav"};
    MainLoop loop{};
    DirNode* nodes = nullptr;
    // The nodes belong to this fixture, not to the loop. The loop's pointer to them is cleared
    // before they are freed, so that close_session does not meet a tree that is gone.
    void TearDown() override {
        loop.shown_tree = nullptr;
        free_dir_tree(nodes);
        close_session(loop);
    }
    // Starts an ordinary session first and then puts the built tree into it. Rows are given in the
    // order they are displayed, each with its level, root first at level 0. As the ASSERTs return
    // from here alone, a failure does not stop the calling test.
    void show(const std::vector<tree_check::Row>& rows) {
        fixture::make_file(tree.path("X.TXT"), 1, fixed_time());
        open_machine("C=" + tree.root, tree.root);
        ASSERT_TRUE(start_loop(loop));
        nodes = tree_check::make_tree(rows);
        ASSERT_NE(nodes, nullptr);
        show_in_tree_view(loop, nodes);
        set_tree_path(loop);
    }
    // Reads through the window's pointer, so it needs a tree on show.
    const char* highlighted() { return static_cast<DirNode*>(loop.tree_window.highlighted)->name; }
    // Takes the text after the last blank, which drops the branch lines in front of a name; "
    // <ROOT>" gives "<ROOT>". Names in these trees therefore must not contain blanks. A blank row
    // gives an empty string, which is what page_is wants below the last node.
    std::string name_on_row(int row) {
        std::string t = row_trimmed(row);
        size_t sp = t.rfind(' ');
        return sp == std::string::npos ? t : t.substr(sp + 1);
    }
    /* Rows 3.. show these names; the one on hl_row is highlighted. */
    ::testing::AssertionResult page_is(const std::vector<std::string>& names, int hl_row) {
        for (int row = LIST_TOP; row <= LIST_BOTTOM; ++row) {
            size_t i = static_cast<size_t>(row - LIST_TOP);
            std::string want = i < names.size() ? names[i] : "";
            if (name_on_row(row) != want)
                return ::testing::AssertionFailure() << "row " << row << " shows '" << name_on_row(row) << "', want '"
                                                     << want << "'\n" << screen_dump();
            uint8_t attr_want = row == hl_row ? ATTR_BAR : ATTR_LIST;
            // Colours are compared on rows that should hold a name; for the rows after the list
            // the empty text is enough.
            if (!want.empty() && row_attrs(row) != std::string(80, static_cast<char>(attr_want)))
                return ::testing::AssertionFailure() << "row " << row << " colours\n" << screen_dump();
        }
        if (loop.highlight_row != hl_row)
            return ::testing::AssertionFailure() << "highlight_row " << loop.highlight_row;
        if (name_on_row(hl_row) != highlighted())
            return ::testing::AssertionFailure() << "highlighted " << highlighted() << " is not on row " << hl_row;
        return ::testing::AssertionSuccess();
    }
};

// Stops at the end of rows or after count names, whichever comes first: 6 rows asked for 22 names
// give 6, and page_is then expects the remaining rows to be blank.
std::vector<std::string> names_of(const std::vector<tree_check::Row>& rows, size_t from, size_t count) {
    std::vector<std::string> out;
    for (size_t i = from; i < rows.size() && out.size() < count; ++i) out.push_back(rows[i].name);
    return out;
}

// Right goes to the next node in display order whose level differs from the current one, or one
// node down when the followers share its level. Left goes to the parent. Each move must also bring
// the path on row 2 up to date.
TEST_F(TreeNavigation, LeftGoesToTheParentAndRightToTheNextLevel) {
    const std::vector<tree_check::Row> rows = {{0, "<ROOT>"}, {1, "A"}, {2, "A1"}, {2, "A2"}, {1, "B"}, {1, "C"}};
    show(rows);
    EXPECT_TRUE(row_is(2, " C:\\", ATTR_PATH));
    std::string before = screen();
    press(loop, LEFT);  // the root has no parent
    EXPECT_TRUE(screen() == before);

    press(loop, RIGHT);  // the root's first child, one row down
    EXPECT_STREQ(highlighted(), "A");
    EXPECT_TRUE(page_is(names_of(rows, 0, 22), 4));
    EXPECT_TRUE(row_is(2, " C:\\A\\", ATTR_PATH));
    EXPECT_STREQ(loop.current_path, "C:\\A\\");
    press(loop, RIGHT);
    EXPECT_STREQ(highlighted(), "A1");
    EXPECT_TRUE(row_is(2, " C:\\A\\A1\\", ATTR_PATH));
    // From A1 the search passes A2, also at level 2, and ends at B at level 1, which is index 4
    // and so stands on row 7.
    press(loop, RIGHT);  // past its childless sibling to the next shallower node
    EXPECT_STREQ(highlighted(), "B");
    EXPECT_TRUE(page_is(names_of(rows, 0, 22), 7));
    press(loop, LEFT);
    EXPECT_STREQ(highlighted(), "<ROOT>");
    EXPECT_TRUE(page_is(names_of(rows, 0, 22), 3));
    EXPECT_TRUE(row_is(3, " <ROOT>", ATTR_BAR));
    EXPECT_TRUE(row_is(2, " C:\\", ATTR_PATH));

    before = screen();
    press(loop, END);  // the last node is on the page
    EXPECT_TRUE(screen() == before);
    for (int i = 0; i < 5; ++i) press(loop, DOWN);
    EXPECT_STREQ(highlighted(), "C");
    EXPECT_TRUE(row_is(2, " C:\\C\\", ATTR_PATH));
    before = screen();
    press(loop, RIGHT);  // the last node
    EXPECT_TRUE(screen() == before);
    press(loop, UP);
    EXPECT_TRUE(row_is(2, " C:\\B\\", ATTR_PATH));
    press(loop, RIGHT);  // B's followers all have its level: like Down
    EXPECT_STREQ(highlighted(), "C");
    EXPECT_TRUE(page_is(names_of(rows, 0, 22), 8));
    EXPECT_EQ(con_bell_count(), 0u);
}

// B has index 5 and its 26 children follow at 6 to 31. End shows indexes 10 to 31; Left then has
// to scroll back by 5, so the page becomes 5 to 26, and index 26 is B121.
TEST_F(TreeNavigation, LeftScrollsSoTheParentStandsOnRowThree) {
    std::vector<tree_check::Row> rows = {{0, "<ROOT>"}, {1, "A"}, {2, "A01"}, {2, "A02"}, {2, "A03"}, {1, "B"}};
    for (int i = 1; i <= 26; ++i) rows.push_back({2, "B" + std::to_string(100 + i)});
    show(rows);  // 32 nodes
    press(loop, END);
    EXPECT_TRUE(page_is(names_of(rows, 10, 22), 24));
    EXPECT_EQ(loop.tree_window.last_shown, loop.tree_window.highlighted);
    press(loop, LEFT);  // B stands five rows above the page
    EXPECT_STREQ(highlighted(), "B");
    EXPECT_TRUE(page_is(names_of(rows, 5, 22), 3));
    EXPECT_EQ(loop.tree_window.first_shown, loop.tree_window.highlighted);
    EXPECT_STREQ(static_cast<DirNode*>(loop.tree_window.last_shown)->name, "B121");
    EXPECT_TRUE(row_is(2, " C:\\B\\", ATTR_PATH));
}

// Right from P101 passes 24 nodes of the same level and lands on Q at index 26. The page scrolls
// no further than needed, so Q stands on row 24 and the page begins at 26 - 21 = 5.
TEST_F(TreeNavigation, RightScrollsSoTheNodeStandsOnRowTwentyFour) {
    std::vector<tree_check::Row> rows = {{0, "<ROOT>"}};
    for (int i = 1; i <= 25; ++i) rows.push_back({1, "P" + std::to_string(100 + i)});
    rows.push_back({2, "Q"});  // the only child, of the last P
    show(rows);
    press(loop, DOWN);
    press(loop, RIGHT);
    EXPECT_STREQ(highlighted(), "Q");
    EXPECT_TRUE(page_is(names_of(rows, 5, 22), 24));
    EXPECT_TRUE(row_is(2, " C:\\P125\\Q\\", ATTR_PATH));
    press(loop, HOME);
    EXPECT_TRUE(page_is(names_of(rows, 0, 22), 3));
    EXPECT_TRUE(row_is(2, " C:\\", ATTR_PATH));
}

/* After Left scrolls a page that was not full, last_shown names an entry
 * above the last row written; a later PgDn must stop where the highlight
 * meets the end of the list instead of walking it off the list. */
TEST_F(TreeNavigation, PageDownAfterAStaleLastShownKeepsTheHighlightInTheList) {
    std::vector<tree_check::Row> rows = {{0, "<ROOT>"}, {1, "P"}};
    for (int i = 1; i <= 28; ++i) rows.push_back({2, "C" + std::to_string(100 + i)});
    rows.push_back({2, "Z"});
    show(rows);  // 31 nodes
    // The jump puts Z, the last node, on row 3 with nothing below it: a page of one entry, which
    // is the starting point this case needs.
    press(loop, key_alt('z'));
    EXPECT_TRUE(page_is({"Z"}, 3));
    press(loop, LEFT);  // P is 29 nodes up: the page scrolls back, last_shown with it
    EXPECT_TRUE(page_is(names_of(rows, 1, 22), 3));
    EXPECT_STREQ(static_cast<DirNode*>(loop.tree_window.last_shown)->name, "P");
    // The highlight goes from index 1 to index 23: 21 steps reach row 24 and the 22nd scrolls the
    // page to 2 to 23.
    for (int i = 0; i < 22; ++i) press(loop, DOWN);  // the last one scrolls
    EXPECT_TRUE(page_is(names_of(rows, 2, 22), 24));
    // Seven nodes follow the highlight, so a full page of 22 would run past the end. Page and
    // highlight both move by 7, to 9 to 30 and to Z at index 30.
    press(loop, PGDN);
    EXPECT_STREQ(highlighted(), "Z");
    EXPECT_TRUE(page_is(names_of(rows, 9, 22), 24));
    EXPECT_TRUE(row_is(2, " C:\\P\\Z\\", ATTR_PATH));
}

TEST_F(TreeNavigation, EveryMoveRewritesThePathLine) {
    std::vector<tree_check::Row> rows = {{0, "<ROOT>"}};
    for (int i = 1; i <= 40; ++i) rows.push_back({1, "D" + std::to_string(100 + i)});
    show(rows);
    struct Step {
        KeyPress key;
        const char* path;
    };
    // PgDn: 19 nodes below the page, so page and highlight move by 19.
    const Step steps[] = {{DOWN, " C:\\D101\\"}, {PGDN, " C:\\D120\\"}, {UP, " C:\\D119\\"},
                          {PGUP, " C:\\"},       {END, " C:\\D140\\"},  {HOME, " C:\\"},
                          {key_alt('d'), " C:\\D101\\"}};
    // The steps are cumulative. With 41 nodes PgDn takes D101 to D120; after Up to D119 the page
    // still has 19 nodes above it, so PgUp lands on the root.
    for (const Step& s : steps) {
        press(loop, s.key);
        EXPECT_TRUE(row_is(2, s.path, ATTR_PATH)) << int(s.key.scan);
    }
}

/* Lines of nodes deep enough to pass column 80 (60 levels: past 160 too)
 * go on at column 1 of their own row, over their own beginning: every row
 * shows its line folded so, highlighted or plain, the highlight bar covers
 * the node's own row only, and scrolling and Left/Right keep every row. */
TEST_F(TreeNavigation, LinesWiderThanTheScreenGoOnOverTheirOwnBeginning) {
    std::vector<tree_check::Row> rows = {{0, "<ROOT>"}};
    for (int level = 1; level <= 60; ++level) rows.push_back({level, "L" + std::to_string(level)});
    for (int i = 0; i < 10; ++i) rows.push_back({1, "S" + std::to_string(100 + i)});
    show(rows);  // 71 nodes: the page scrolls
    // Keeps the nodes in display order, so that a row can be matched to a node by its index.
    std::vector<const DirNode*> order;
    for (const DirNode* n = nodes; n; n = n->next) order.push_back(n);
    // Judges the page from the window's own pointers rather than from expected numbers, so it can
    // run after any move. If first_shown is not in the tree, the search ends at order.size() and
    // the first row reports the failure.
    auto page_ok = [&]() -> ::testing::AssertionResult {
        size_t first = 0;
        while (first < order.size() && order[first] != loop.tree_window.first_shown) ++first;
        for (int row = LIST_TOP; row <= LIST_BOTTOM; ++row) {
            size_t i = first + static_cast<size_t>(row - LIST_TOP);
            if (i >= order.size()) return ::testing::AssertionFailure() << "page runs off the tree";
            std::string want = folded(item_line(order[i], VIEW_TREE));
            if (row_text(row) != want)
                return ::testing::AssertionFailure() << "row " << row << " '" << row_text(row) << "'\n" << screen_dump();
            uint8_t attr_want = order[i] == loop.tree_window.highlighted ? ATTR_BAR : ATTR_LIST;
            if (row_attrs(row) != std::string(80, static_cast<char>(attr_want)))
                return ::testing::AssertionFailure() << "row " << row << " colours\n" << screen_dump();
        }
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(page_ok());
    // L30's line: L1 has siblings below, L2..L29 are last children; its
    // last 15 columns go over its first 15.
    std::string l30 = " \xBA ";
    // Levels 2 to 29 add 28 times 3 blanks, 84 columns; with 3 for level 1, 1 in front and 7 for
    // the branch and name, the line has 95.
    for (int level = 2; level < 30; ++level) l30 += "   ";
    l30 = " " + l30 + " \xD3\xC4 L30";
    ASSERT_EQ(l30.size(), 95u);
    for (int i = 0; i < 30; ++i) press(loop, DOWN);
    EXPECT_STREQ(highlighted(), "L30");
    // The folded row is the 15 columns from 80 on, followed by columns 15 to 79 of the line, which
    // makes 80 again.
    EXPECT_EQ(row_text(loop.highlight_row), l30.substr(80) + l30.substr(15, 65));
    EXPECT_TRUE(page_ok());
    // Index 30 plus 40 steps is index 70, the last of the S nodes. Its parent is the root, so the
    // Left that follows crosses the whole tree in one move.
    for (int i = 0; i < 40; ++i) {
        press(loop, DOWN);
        ASSERT_TRUE(page_ok()) << "down " << i;
    }
    press(loop, LEFT);
    EXPECT_STREQ(highlighted(), "<ROOT>");
    EXPECT_TRUE(page_ok());
    // Each level has one deeper node right after it, so every Right descends one level: 59 presses
    // from the root end on L59.
    for (int i = 0; i < 59; ++i) {
        press(loop, RIGHT);
        ASSERT_TRUE(page_ok()) << "right " << i;
    }
    EXPECT_STREQ(highlighted(), "L59");
    for (int i = 0; i < 5; ++i) {
        press(loop, LEFT);
        ASSERT_TRUE(page_ok()) << "left " << i;
    }
    EXPECT_STREQ(highlighted(), "L54");
    // The page ends at L59, index 59, with 11 nodes below it, so this is a cut page move that
    // brings the short S lines in beneath the folded ones.
    press(loop, PGDN);
    EXPECT_TRUE(page_ok());
    for (int i = 0; i < 25; ++i) {
        press(loop, UP);
        ASSERT_TRUE(page_ok()) << "up " << i;
    }
    press(loop, PGUP);
    EXPECT_TRUE(page_ok());
    press(loop, END);
    EXPECT_TRUE(page_ok());
    press(loop, HOME);
    EXPECT_TRUE(page_ok());
}

}  // namespace
