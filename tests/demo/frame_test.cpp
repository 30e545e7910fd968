// SPDX-License-Identifier: MIT
/* The screen frame: path and message lines, the error line with its texts
 * and its wait for Enter, item lines of the three kinds with the drive kind
 * texts, long tree lines that go on over their own beginning on their own
 * row, and the keyboard flush.  Runs on the headless console; rows are
 * compared whole. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "demo/demo.h"
#include "platform/console_backends.h"
#include "tests/support/demo_session.h"
#include "tests/support/tree_check.h"

using namespace demo_session;

namespace {

class FrameTest : public ::testing::Test {
protected:
    /* The frame's drawing assumes what start-up sets: no scroll at the
     * right edge, the standard colours. */
    void SetUp() override {
        con_open_headless();
        con_set_wrap_advance(0);
        con_set_bg(1);
        con_set_fg(14);
    }
};

/* Writes text in the current colours at a spare cell and reads back the
 * attribute it got: the colours a routine left in force. */
uint8_t colours_in_force() {
    con_goto(80, 24);
    con_write("#");
    return con_cell_attr(80, 24);
}

TEST_F(FrameTest, PathAndMessageLinesFillTheirRowsAndLeaveStandardColours) {
    con_set_bg(0);
    con_set_fg(7);
    show_path("C:\\A\\B\\");
    EXPECT_TRUE(row_is(2, " C:\\A\\B\\", ATTR_PATH));
    EXPECT_EQ(colours_in_force(), ATTR_LIST);

    con_set_bg(3);
    show_message("Building directory list . . .");
    EXPECT_TRUE(row_is(25, " MSG: Building directory list . . .", ATTR_MESSAGE));
    EXPECT_EQ(colours_in_force(), ATTR_LIST);

    show_message("x");  // a shorter message leaves nothing of the longer one
    EXPECT_TRUE(row_is(25, " MSG: x", ATTR_MESSAGE));
}

TEST_F(FrameTest, ErrorLineTextNamesKnownCodesOnly) {
    struct Case {
        int code;
        const char* want;
    };
    const Case cases[] = {
        {0, " ERR: Oops : System error 0 / Press \x11\xC4\xD9"},
        {1, " ERR: Oops : Invalid function number / Press \x11\xC4\xD9"},
        {2, " ERR: Oops : No such file/path/printer / Press \x11\xC4\xD9"},
        {5, " ERR: Oops : Permission denied / Press \x11\xC4\xD9"},
        {13, " ERR: Oops : Invalid data / Press \x11\xC4\xD9"},
        {22, " ERR: Oops : Cross-device link / Press \x11\xC4\xD9"},
        {23, " ERR: Oops : Invalid error / Press \x11\xC4\xD9"},
        {32, " ERR: Oops : Invalid error / Press \x11\xC4\xD9"},
        {33, " ERR: Oops : Math argument / Press \x11\xC4\xD9"},
        {36, " ERR: Oops : Possible deadlock / Press \x11\xC4\xD9"},
        {37, " ERR: Oops / Press \x11\xC4\xD9"},
        {-1, " ERR: Oops / Press \x11\xC4\xD9"},
        {1000, " ERR: Oops / Press \x11\xC4\xD9"},
    };
    for (const Case& c : cases) EXPECT_STREQ(error_line_text("Oops", c.code), c.want) << "errno " << c.code;
}

TEST_F(FrameTest, ErrorTextsTableHasTheSystemsTexts) {
    EXPECT_STREQ(error_texts[3], "Path not found");
    EXPECT_STREQ(error_texts[8], "Not enough memory");
    EXPECT_STREQ(error_texts[12], "Invalid access code");
    EXPECT_STREQ(error_texts[16], "Can't remove current directory");
    EXPECT_STREQ(error_texts[18], "No more files");
    EXPECT_STREQ(error_texts[20], "Arg list too big");
    EXPECT_STREQ(error_texts[35], "File already exists");
    for (int i = 23; i <= 32; ++i) EXPECT_STREQ(error_texts[i], "Invalid error") << i;
    for (int i = 0; i < 37; ++i) {
        ASSERT_NE(error_texts[i], nullptr);
        EXPECT_LT(std::strlen(error_texts[i]), 40u);  // the line stays within the row
    }
}

TEST_F(FrameTest, ShowErrorWaitsForEnterOnlyAndPutsRowBackExactly) {
    con_set_bg(2);
    con_set_fg(9);
    con_goto(1, 25);
    con_write(" something that was on row 25");
    uint8_t before[ROW_BYTES];
    con_save_rect(1, 25, 80, 25, before);
    unsigned long bells = con_bell_count();
    unsigned long delays = con_delay_total_ms();

    queue({key_char('x'), demo_session::key_down, key_esc, key_ext(13), key_enter, key_char('y')});
    record_screens();
    errno = 20;
    show_error("Error building directory list");

    const std::string line = " ERR: Error building directory list : Arg list too big / Press \x11\xC4\xD9";
    std::vector<std::string> seen = rows_at_waits(25);
    // An extended key whose scan code is 13 is no Enter.
    ASSERT_EQ(seen.size(), 5u) << "one wait per key up to the Enter";
    for (const std::string& r : seen) EXPECT_EQ(r, line);
    EXPECT_EQ(attrs_when_shown(25, line), std::string(80, static_cast<char>(ATTR_ERROR)));

    EXPECT_EQ(errno, 20);
    EXPECT_EQ(con_script_pending(), 1u) << "keys after the Enter are not read";
    EXPECT_EQ(con_bell_count() - bells, 2u);
    EXPECT_GE(con_delay_total_ms() - delays, 100u);
    uint8_t after[ROW_BYTES];
    con_save_rect(1, 25, 80, 25, after);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
    EXPECT_EQ(colours_in_force(), ATTR_LIST);
}

/* The error line shows the full texts of errno 0 and of the unused codes
 * through show_error itself, and leaves the cursor shape alone. */
TEST_F(FrameTest, ShowErrorUsesErrnoAndKeepsTheCursorShape) {
    struct Case {
        int code;
        int shape;
        const char* want;
    };
    const Case cases[] = {
        {0, 0, " ERR: Oops : System error 0 / Press \x11\xC4\xD9"},
        {27, 1, " ERR: Oops : Invalid error / Press \x11\xC4\xD9"},
        {37, 2, " ERR: Oops / Press \x11\xC4\xD9"},
        {40, 1, " ERR: Oops / Press \x11\xC4\xD9"},
    };
    for (const Case& c : cases) {
        con_set_cursor(c.shape);
        queue({key_enter});
        record_screens();
        errno = c.code;
        show_error("Oops");
        ASSERT_EQ(rows_at_waits(25).size(), 1u) << c.code;
        EXPECT_EQ(rows_at_waits(25)[0], c.want) << c.code;
        EXPECT_EQ(cursors_at_waits().at(0).shape, c.shape) << c.code;
        EXPECT_EQ(con_cursor_shape(), c.shape) << c.code;
    }
}

TEST_F(FrameTest, FileEntryLineHasItsColumns) {
    FileEntry e{};
    std::strcpy(e.name, "README");
    std::strcpy(e.ext, ".TXT");
    std::strcpy(e.time_text, "02:30 pm");
    std::strcpy(e.date_text, "03-01-20");
    e.attr = 0x21;
    e.size = 1234;
    const char* want = " README    .TXT    02:30 pm    03-01-20        1234    R____A";
    EXPECT_STREQ(item_line(&e, VIEW_DIR), want);

    draw_item(&e, 5, VIEW_DIR, 1);
    EXPECT_TRUE(list_row_is(5, want, true));
    draw_item(&e, 5, VIEW_DIR, 2);
    EXPECT_TRUE(list_row_is(5, want, false));
    draw_item(&e, 6, VIEW_DIR, 7);  // every state but 1 is plain
    EXPECT_TRUE(list_row_is(6, want, false));

    FileEntry big{};
    std::strcpy(big.name, "\\..");
    std::strcpy(big.ext, " dir");
    std::strcpy(big.time_text, "12:00 am");
    std::strcpy(big.date_text, "01-01-80");
    big.attr = 0x10;
    big.size = 2147483647;
    EXPECT_STREQ(item_line(&big, VIEW_DIR), " \\..        dir    12:00 am    01-01-80   2147483647    ____D_");
}

TEST_F(FrameTest, DriveLinesNameTheDriveKind) {
    struct Case {
        uint16_t dev_flags;
        int16_t cd_flag;
        int16_t drive;
        const char* want;
    };
    const Case cases[] = {
        {0x0040, 0, 2, " C:  location: Local"},
        {0x1000, 0, 3, " D:  location: Remote/Network"},
        {0x1200, 0, 3, " D:  location: Remote/Network"},  // remote wins over shared
        {0x0200, 0, 4, " E:  location: Local & Shared"},
        {0x8200, 0, 4, " E:  location: Local & Shared"},  // shared wins over substituted
        {0x8000, 0, 5, " F:  location: Substituted"},
        {0x1000, 1, 6, " G:  location: CD Rom"},
        {0x8000, 1, 6, " G:  location: CD Rom"},
        {0x0000, 1, 6, " G:  location: CD Rom"},
        {0x0000, 0, 0, " A:  location: Unknown"},
        {0x0000, 0, -1, " ?:  location: Unknown"},
        {0x0040, 0, -2, " ?:  location: Local"},
        {0x0000, 0, 25, " Z:  location: Unknown"},
    };
    for (const Case& c : cases) {
        DriveRec d{};
        d.dev_flags = c.dev_flags;
        d.cd_flag = c.cd_flag;
        d.drive = c.drive;
        EXPECT_STREQ(item_line(&d, VIEW_DRIVES), c.want);
        draw_item(&d, 24, VIEW_DRIVES, 1);
        EXPECT_TRUE(list_row_is(24, c.want, true));
    }
}

TEST_F(FrameTest, UnknownKindLeavesRowBlankInChosenBackground) {
    con_goto(1, 10);
    con_write("old text on the row");
    con_set_fg(14);
    DriveRec d{};
    draw_item(&d, 10, 4, 1);
    EXPECT_TRUE(row_is(10, "", ATTR_BAR));
    draw_item(&d, 10, 0, 2);
    EXPECT_TRUE(row_is(10, "", ATTR_LIST));
}

/* The row and the rows around it full of X: a cell left unwritten shows. */
void fill_rows_around(int row) {
    con_set_bg(1);
    for (int r = row - 1; r <= row + 1; ++r) {
        con_goto(1, r);
        con_write(std::string(80, 'X').c_str());
    }
}

/* A chain of 60 levels below a first child that has a sibling, so every
 * line of the chain holds a double bar at column 3: lines of exactly 80
 * columns, past 80 and past 160.  Each goes on at column 1 of its own row
 * over its own beginning, the same characters highlighted and plain and as
 * the page writes it, every cell in the state's colours; the rows around
 * keep what they held. */
TEST_F(FrameTest, TreeLinesPastColumnEightyGoOnOverTheirOwnBeginning) {
    std::vector<tree_check::Row> rows = {{0, "<ROOT>"}};
    for (int level = 1; level <= 60; ++level) rows.push_back({level, "D" + std::to_string(level)});
    rows.push_back({1, "LAST"});
    DirNode* tree = tree_check::make_tree(rows);
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(item_line(tree, VIEW_TREE), " <ROOT>");
    size_t exactly_a_row = 0, past_one_row = 0, past_two_rows = 0;
    for (const DirNode* n = tree; n != nullptr; n = n->next) {
        std::string line = item_line(n, VIEW_TREE);
        SCOPED_TRACE(line);
        exactly_a_row += line.size() == 80;
        past_one_row += line.size() > 80 && line.size() <= 160;
        past_two_rows += line.size() > 160;
        for (int state : {ITEM_HIGHLIGHTED, ITEM_PLAIN, ITEM_HIGHLIGHTED, ITEM_PLAIN}) {
            fill_rows_around(12);
            draw_item(n, 12, VIEW_TREE, state);
            EXPECT_TRUE(list_row_is(12, folded(line), state == ITEM_HIGHLIGHTED)) << screen_dump();
            EXPECT_TRUE(row_text_is(11, std::string(80, 'X')));
            EXPECT_TRUE(row_text_is(13, std::string(80, 'X')));
        }
        // The page's way: the row blank first, the line without a clear.
        fill_rows_around(12);
        con_goto(1, 12);
        con_clear_eol();
        con_write(line.c_str());
        EXPECT_TRUE(list_row_is(12, folded(line), false));
    }
    EXPECT_EQ(exactly_a_row, 1u);
    EXPECT_GT(past_one_row, 10u);
    EXPECT_GT(past_two_rows, 5u);
    free_dir_tree(tree);
}

/* A node name read from a tree log may hold any byte; the ones the console
 * would take as a carriage return, line feed, backspace or bell never move
 * its list row or its path line off their rows. */
TEST_F(FrameTest, ControlBytesInANodeNameStayOnTheirRow) {
    DirNode* tree = tree_check::make_tree({{0, "<ROOT>"}, {1, "A\rB\nC\bD\aE"}});
    ASSERT_NE(tree, nullptr);
    con_set_bg(1);
    con_set_fg(14);
    for (int r = 11; r <= 13; ++r) {
        con_goto(1, r);
        con_write(std::string(80, 'X').c_str());
    }
    unsigned long bells = con_bell_count();
    draw_item(tree->next, 12, VIEW_TREE, 1);
    EXPECT_TRUE(list_row_is(12, "  \xD3\xC4 A_B_C_D_E", true));
    EXPECT_TRUE(row_text_is(11, std::string(80, 'X')));
    EXPECT_TRUE(row_text_is(13, std::string(80, 'X')));
    EXPECT_EQ(con_bell_count(), bells);
    free_dir_tree(tree);

    con_goto(1, 3);
    con_write(std::string(80, 'X').c_str());
    show_path("C:\\A\rB\nC\bD\aE\\");  // the path line of such a node
    EXPECT_TRUE(row_is(2, " C:\\A_B_C_D_E\\", ATTR_PATH));
    EXPECT_TRUE(row_text_is(3, std::string(80, 'X')));
    EXPECT_EQ(con_bell_count(), bells);
}

TEST_F(FrameTest, ClearListAreaBlanksOnlyTheRectangleAndResetsWindow) {
    con_set_bg(0);
    for (int r = 1; r <= 25; ++r) {
        con_goto(1, r);
        con_write(std::string(80, 'o').c_str());
    }
    clear_list_area();
    EXPECT_TRUE(row_text_is(2, std::string(80, 'o')));
    EXPECT_TRUE(row_text_is(25, std::string(80, 'o')));
    for (int r = 3; r <= 24; ++r) ASSERT_TRUE(row_is(r, "", ATTR_LIST)) << r;
    EXPECT_EQ(con_where_x(), 1);
    EXPECT_EQ(con_where_y(), 1);
    con_goto(1, 25);  // the window is the whole screen again
    EXPECT_EQ(con_where_y(), 25);
}

TEST_F(FrameTest, FlushKeyboardDropsEveryWaitingKey) {
    queue({key_char('a'), demo_session::key_down, key_enter});
    flush_keyboard();
    EXPECT_EQ(con_script_pending(), 0u);
    EXPECT_EQ(con_script_overrun(), 0u) << "flushing must not wait for a key";
}

TEST_F(FrameTest, WholeKeyReadingTakesBothHalvesOfExtendedKeys) {
    queue({key_ins, key_char('r'), key_ext(28), key_enter});
    EXPECT_EQ(read_whole_key(), 0x100 + 82);
    EXPECT_EQ(read_whole_key(), 'r');
    wait_for_key(13);  // scan code 28 is no Enter; the real Enter is
    EXPECT_EQ(con_script_pending(), 0u);
    EXPECT_EQ(upper_ascii('q'), 'Q');
    EXPECT_EQ(upper_ascii('Q'), 'Q');
    EXPECT_EQ(upper_ascii(0x84), 0x84);
    EXPECT_EQ(upper_ascii('{'), '{');
}

}  // namespace
