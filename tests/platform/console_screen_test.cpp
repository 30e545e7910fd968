// SPDX-License-Identifier: MIT
/* The console's cell buffer on the headless back end: writes with "\r" and
 * "\n", both wrap-advance modes at the window's edges, windows, clears,
 * colours, printf, and the rectangle copies (with overlap in every
 * direction), and the CP437 glyphs the cells are drawn with.  Each test
 * opens a fresh headless console. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/console_backends.h"
#include "platform/cp437.h"

namespace {

// Gives every test a blank screen, the full window and default colours. ConsoleMove derives from
// it, so the parameterised move tests start from the same state.
class ConsoleScreen : public ::testing::Test {
protected:
    void SetUp() override { con_open_headless(); }
};

/* The characters of row `row` from `col` on, `n` of them. */
std::string row_text(int row, int col = 1, int n = CON_COLS) {
    std::string s;
    // Cells are read by 1-based screen position whatever window is set, so the first column of a
    // window starting at 10 is read here as column 10.
    for (int c = col; c < col + n; ++c) s += static_cast<char>(con_cell_char(c, row));
    return s;
}

/* Fills every row with a distinct character pattern so copies show. */
void fill_pattern() {
    for (int r = 1; r <= CON_ROWS; ++r) {
        con_goto(1, r);
        std::string line;
        // Each row starts one letter later than the row above: row 1 with 'B', row 2 with 'C'. The
        // letters repeat only after 26 rows, more than the screen has, so no two rows match and a
        // misplaced copy shows.
        for (int c = 0; c < CON_COLS; ++c) line += static_cast<char>('A' + (r + c) % 26);
        con_set_fg(r % 16);
        // The bottom row is written one character short, because with wrap advance 1 filling its
        // last cell would scroll the screen and lose row 1 of the pattern.
        con_write(line.substr(0, r == CON_ROWS ? CON_COLS - 1 : CON_COLS).c_str());
    }
}

TEST_F(ConsoleScreen, StartsBlankLightGreyOnBlack) {
    for (int r = 1; r <= CON_ROWS; ++r)
        for (int c = 1; c <= CON_COLS; ++c) {
            ASSERT_EQ(con_cell_char(c, r), ' ');
            ASSERT_EQ(con_cell_attr(c, r), 0x07);
        }
    EXPECT_EQ(con_where_x(), 1);
    EXPECT_EQ(con_where_y(), 1);
    EXPECT_EQ(con_cursor_shape(), 2);
}

TEST_F(ConsoleScreen, WriteUsesColoursAndControlCharacters) {
    con_set_bg(1);
    con_set_fg(14);
    con_goto(5, 3);
    con_write("ab\rcd\nef");
    // "ab" lands on columns 5 and 6, "\r" returns to column 1 for "cd", and "\n" goes down a row
    // without changing the column, so "ef" starts at column 3 of row 4.
    EXPECT_EQ(row_text(3, 1, 6), "cd  ab");
    EXPECT_EQ(row_text(4, 1, 5), "  ef ");
    // The background sits in the high half of the attribute and the foreground in the low half: 1
    // and 14 give 0x1E.
    EXPECT_EQ(con_cell_attr(1, 3), 0x1E);
    EXPECT_EQ(con_cell_attr(5, 3), 0x1E);
    EXPECT_EQ(con_cell_attr(3, 3), 0x07);  // untouched cell keeps its colour
    EXPECT_EQ(con_where_x(), 5);
    EXPECT_EQ(con_where_y(), 4);
}

// The foreground keeps four bits (31 becomes 15) and the background three (9 becomes 1), so an
// oversized background cannot spill into the top bit of the attribute.
TEST_F(ConsoleScreen, ColoursAreMaskedToTheirRanges) {
    con_set_fg(31);  // 15
    con_set_bg(9);   // 1
    con_write("x");
    EXPECT_EQ(con_cell_attr(1, 1), 0x1F);
}

TEST_F(ConsoleScreen, Cp437BytesAreStoredAsGiven) {
    con_write("\x11\xc4\xd9\x18\x19\xba\xc7");
    const uint8_t want[] = {0x11, 0xC4, 0xD9, 0x18, 0x19, 0xBA, 0xC7};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(con_cell_char(1 + i, 1), want[i]);
}

TEST_F(ConsoleScreen, WrapAdvanceOneWrapsAndScrollsAtTheBottom) {
    con_goto(1, CON_ROWS - 1);
    // Of the 83 characters, 80 fill row 24 and three wrap to row 25; nothing scrolls, as the last
    // cell of the screen is not reached.
    con_write(std::string(CON_COLS + 3, 'x').c_str());
    EXPECT_EQ(row_text(CON_ROWS, 1, 4), "xxx ");
    con_goto(1, 1);
    con_write("top");
    con_goto(78, CON_ROWS);
    con_write("abcd");  // fills the last cell: the screen scrolls
    // "abc" took columns 78 to 80 of row 25 and was scrolled up to row 24 before 'd' was written
    // at column 1 of the new bottom row.
    EXPECT_EQ(row_text(CON_ROWS - 1, 78, 3), "abc");
    EXPECT_EQ(row_text(CON_ROWS, 1, 2), "d ");
    EXPECT_EQ(row_text(1, 1, 3), "   ");  // "top" scrolled off
}

TEST_F(ConsoleScreen, WrapAdvanceZeroStaysOnTheRowAndNeverScrolls) {
    con_set_wrap_advance(0);
    fill_pattern();
    std::vector<uint8_t> before(con_cells(), con_cells() + CON_SCREEN_BYTES);
    con_goto(CON_COLS, CON_ROWS);
    con_write("Z");  // the very last cell of the screen
    EXPECT_EQ(con_cell_char(CON_COLS, CON_ROWS), 'Z');
    // Every cell but the last must be as before; a scroll would shift the whole pattern and show
    // up here.
    EXPECT_EQ(std::memcmp(before.data(), con_cells(), CON_SCREEN_BYTES - CON_CELL_BYTES * 1), 0);
    // Column 81 marks a full row whose wrap has not happened yet. Callers that read con_where_x in
    // this mode must expect a value one past the edge.
    EXPECT_EQ(con_where_x(), CON_COLS + 1);  // the text ended at the right edge
    EXPECT_EQ(con_where_y(), CON_ROWS);

    // A line longer than the row writes over its own beginning.
    con_goto(1, 10);
    std::string line(CON_COLS, '-');
    line += "END";
    con_write(line.c_str());
    // The 80 dashes fill the row, then "END" goes back to column 1 of the same row and covers the
    // first three, which leaves the cursor on column 4.
    EXPECT_EQ(row_text(10, 1, 4), "END-");
    EXPECT_EQ(con_where_x(), 4);
    EXPECT_EQ(con_where_y(), 10);
    for (int c = 1; c <= CON_COLS; ++c) {
        // con_cells holds two bytes a cell, character first, row after row: column 1 of row 9 is
        // at (8 * 80 + 0) * 2 = 1280.
        EXPECT_EQ(con_cell_char(c, 9), before[((9 - 1) * CON_COLS + c - 1) * 2]);
        EXPECT_EQ(con_cell_char(c, 11), before[((11 - 1) * CON_COLS + c - 1) * 2]);
    }
}

TEST_F(ConsoleScreen, FullRowThenClearEolKeepsTheRow) {
    // An item line that fills the row exactly must survive its clear_eol.
    con_set_wrap_advance(0);
    con_goto(1, 5);
    con_write(std::string(CON_COLS, '#').c_str());
    // The cursor is at column 81, so there is nothing left to clear. Had the write already wrapped
    // to column 1, this call would blank the row just written.
    con_clear_eol();
    EXPECT_EQ(row_text(5), std::string(CON_COLS, '#'));
    // The prompt idiom: step back onto the last character written.
    con_goto(con_where_x() - 1, con_where_y());
    EXPECT_EQ(con_where_x(), CON_COLS);
}

TEST_F(ConsoleScreen, WindowConfinesGotoClearAndWrites) {
    con_set_bg(1);
    con_clear();
    con_window(10, 5, 19, 7);
    // Setting a window homes the cursor, and positions are now relative to the window: 1,1 is
    // screen column 10, row 5.
    EXPECT_EQ(con_where_x(), 1);
    EXPECT_EQ(con_where_y(), 1);
    con_set_bg(4);
    con_clear();
    for (int r = 4; r <= 8; ++r)
        for (int c = 9; c <= 20; ++c) {
            // The loops run one cell past the window on each side, so a clear that is too wide by
            // a single column or row is caught. Inside, background 4 with the default foreground 7
            // gives 0x47.
            bool inside = r >= 5 && r <= 7 && c >= 10 && c <= 19;
            ASSERT_EQ(con_cell_attr(c, r), inside ? 0x47 : 0x17) << c << "," << r;
        }
    con_goto(3, 2);
    EXPECT_EQ(con_where_x(), 3);
    EXPECT_EQ(con_where_y(), 2);
    // The window is 10 columns by 3 rows, so 11 and 4 are the first positions outside. A bad goto
    // is dropped whole, not clamped: the cursor stays at 3,2.
    const int outside[][2] = {{0, 1}, {1, 0}, {11, 1}, {1, 4}, {-5, -5}};
    for (const auto& p : outside) {
        con_goto(p[0], p[1]);
        EXPECT_EQ(con_where_x(), 3);
        EXPECT_EQ(con_where_y(), 2);
    }
    // Writing wraps inside the window and scrolls only the window.
    con_goto(1, 3);
    // Ten characters fill the window's last row, which scrolls the window up by one, so the digits
    // end on screen row 6 and "ab" on row 7.
    con_write("0123456789ab");
    EXPECT_EQ(row_text(6, 10, 10), "0123456789");
    EXPECT_EQ(row_text(7, 10, 3), "ab ");
    EXPECT_EQ(con_cell_char(20, 7), ' ');
    // Column 20 lies just right of the window and must keep the blue background of the first full
    // clear through both scrolls.
    EXPECT_EQ(con_cell_attr(20, 7), 0x17);
    con_write("\r\n");
    EXPECT_EQ(row_text(6, 10, 2), "ab");
    EXPECT_EQ(con_cell_char(9, 6), ' ');
}

TEST_F(ConsoleScreen, BadWindowIsIgnored) {
    con_window(5, 5, 10, 10);
    // One fault each: left below 1, right past 80, bottom past 25, right before left, bottom
    // before top.
    const int bad[][4] = {{0, 1, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26}, {10, 1, 9, 25}, {1, 10, 80, 9}};
    for (const auto& w : bad) {
        // The earlier window, 5 to 10 both ways, has to stay in force. In it 6,6 is the last valid
        // position and 7,7 is refused; an accepted bad window could let the second goto through.
        con_window(w[0], w[1], w[2], w[3]);
        con_goto(6, 6);
        EXPECT_EQ(con_where_x(), 6) << w[0] << " " << w[1] << " " << w[2] << " " << w[3];
        con_goto(7, 7);
        EXPECT_EQ(con_where_x(), 6);  // still the 6x6 window: 7 is outside, ignored
    }
}

TEST_F(ConsoleScreen, ClearEolBlanksToTheWindowEdgeAndKeepsTheCursor) {
    con_write(std::string(CON_COLS, 'x').c_str());  // wraps to row 2
    con_goto(1, 1);
    con_window(1, 1, 60, 25);
    con_goto(20, 1);
    con_set_bg(2);
    // Clears from the cursor to the window's right edge, columns 20 to 60, in the current colours;
    // 'x' at column 61 is outside the window and survives.
    con_clear_eol();
    EXPECT_EQ(row_text(1, 18, 4), "xx  ");
    EXPECT_EQ(con_cell_attr(20, 1), 0x27);
    EXPECT_EQ(con_cell_attr(60, 1), 0x27);
    EXPECT_EQ(con_cell_char(61, 1), 'x');
    EXPECT_EQ(con_where_x(), 20);
    EXPECT_EQ(con_where_y(), 1);
}

TEST_F(ConsoleScreen, SetModeResetsWindowAndColours) {
    con_window(3, 3, 10, 10);
    con_set_bg(1);
    con_set_fg(14);
    con_set_mode(3);
    con_clear();
    EXPECT_EQ(con_cell_attr(1, 1), 0x07);
    EXPECT_EQ(con_cell_attr(80, 25), 0x07);
    // In the old 8 by 8 window this goto would be ignored, so reaching column 80 proves that the
    // window is the whole screen again.
    con_goto(80, 25);
    EXPECT_EQ(con_where_x(), 80);
}

TEST_F(ConsoleScreen, PrintfFormatsLongAndShortTexts) {
    con_printf(" %-8s  %-4s %9ld", "NAME", ".EXT", 1234L);
    // The widths add up to 25: a space, 8 for the name, two spaces, 4 for the extension, a space,
    // and 9 for the right-aligned number.
    EXPECT_EQ(row_text(1, 1, 25), " NAME      .EXT      1234");
    std::string big(300, 'q');
    con_goto(1, 3);
    con_printf("%s!", big.c_str());
    EXPECT_EQ(con_cell_char(1, 3), 'q');
    // From row 3, 300 characters fill three rows of 80 and 60 columns of row 6, so the '!' stands
    // at column 61 of row 6.
    EXPECT_EQ(con_cell_char((300 % 80) + 1, 6), '!');
}

TEST_F(ConsoleScreen, SaveRestoreRoundTripAndLayout) {
    con_set_fg(14);
    con_set_bg(1);
    con_goto(1, 25);
    con_write("row 25 text");
    uint8_t row[160];
    con_save_rect(1, 25, 80, 25, row);
    EXPECT_EQ(row[0], 'r');
    EXPECT_EQ(row[1], 0x1E);
    // The text is 11 characters long, so bytes 22 and 23 are the twelfth cell, which was never
    // written and still has its blank and default colour.
    EXPECT_EQ(row[22], ' ');
    EXPECT_EQ(row[23], 0x07);
    con_set_bg(4);
    con_goto(1, 25);
    con_write("error line");
    con_restore_rect(1, 25, 80, 25, row);
    EXPECT_EQ(row_text(25, 1, 11), "row 25 text");
    EXPECT_EQ(con_cell_attr(1, 25), 0x1E);

    fill_pattern();
    std::vector<uint8_t> screen(4000), again(4000);
    con_save_rect(1, 1, 80, 25, screen.data());
    // A save of the full screen has the same byte layout as con_cells, which allows a plain
    // memcmp.
    EXPECT_EQ(std::memcmp(screen.data(), con_cells(), 4000), 0);
    con_clear();
    con_restore_rect(1, 1, 80, 25, screen.data());
    EXPECT_EQ(std::memcmp(screen.data(), con_cells(), 4000), 0);

    // A small rectangle is packed row by row.
    uint8_t box[3 * 2 * 2];
    con_save_rect(5, 7, 7, 8, box);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            // The buffer's rows are as wide as the rectangle, here 3 cells and not 80, so the
            // second row starts at byte 6.
            EXPECT_EQ(box[(r * 3 + c) * 2], con_cell_char(5 + c, 7 + r));
            EXPECT_EQ(box[(r * 3 + c) * 2 + 1], con_cell_attr(5 + c, 7 + r));
        }
}

TEST_F(ConsoleScreen, RectOutsideTheScreenTouchesNothing) {
    uint8_t guard[8];
    std::memset(guard, 0xAB, sizeof guard);
    // Column 80 is on the screen but 81 is not, and the whole request is refused: even the valid
    // cell is not copied.
    con_save_rect(80, 25, 81, 25, guard);
    con_save_rect(0, 1, 1, 1, guard);
    con_save_rect(5, 5, 4, 5, guard);
    for (uint8_t b : guard) EXPECT_EQ(b, 0xAB);
    fill_pattern();
    std::vector<uint8_t> before(con_cells(), con_cells() + CON_SCREEN_BYTES);
    // The rectangle asks for two full rows, 320 bytes, from a buffer of 8, so it has to be refused
    // before anything is read.
    con_restore_rect(1, 25, 80, 26, guard);
    // 21 rows placed from row 6 would end on row 26.
    con_move_rect(1, 3, 80, 23, 1, 6);  // would run past row 25
    con_move_rect(1, 1, 80, 1, 2, 1);   // would run past column 80
    EXPECT_EQ(std::memcmp(before.data(), con_cells(), CON_SCREEN_BYTES), 0);
}

// Corners are 1-based and inclusive. The target is given by its top left corner only; its size is
// that of the source.
struct MoveCase {
    const char* name;
    int left, top, right, bottom, new_left, new_top;
};

class ConsoleMove : public ConsoleScreen, public ::testing::WithParamInterface<MoveCase> {};

/* Every move against a copy made the slow way from a snapshot. */
TEST_P(ConsoleMove, MatchesACopyFromASnapshot) {
    const MoveCase& m = GetParam();
    fill_pattern();
    std::vector<uint8_t> before(con_cells(), con_cells() + CON_SCREEN_BYTES);
    std::vector<uint8_t> want = before;
    for (int r = m.top; r <= m.bottom; ++r)
        for (int c = m.left; c <= m.right; ++c)
            for (int b = 0; b < 2; ++b)
                want[((m.new_top + r - m.top - 1) * CON_COLS + (m.new_left + c - m.left - 1)) * 2 + b] =
                    before[((r - 1) * CON_COLS + (c - 1)) * 2 + b];
    // The expected screen was built by reading only the untouched snapshot, so overlap could not
    // disturb it. Comparing all of it also checks that the cells outside the target kept their
    // content.
    con_move_rect(m.left, m.top, m.right, m.bottom, m.new_left, m.new_top);
    EXPECT_EQ(std::memcmp(want.data(), con_cells(), CON_SCREEN_BYTES), 0) << m.name;
}

// The directions matter because source and target share cells: for "list scrolls down", copying
// row 3 to row 4 first would destroy row 4 before it is read, while "list scrolls up" has the
// opposite problem.
INSTANTIATE_TEST_SUITE_P(
    Overlaps, ConsoleMove,
    ::testing::Values(MoveCase{"list scrolls down", 1, 3, 80, 23, 1, 4},
                      MoveCase{"list scrolls up", 1, 4, 80, 24, 1, 3},
                      MoveCase{"right by three", 5, 5, 40, 10, 8, 5},
                      MoveCase{"left by three", 8, 5, 43, 10, 5, 5},
                      MoveCase{"down and right", 10, 10, 30, 20, 12, 12},
                      MoveCase{"up and left", 12, 12, 32, 22, 10, 10},
                      MoveCase{"down and left", 12, 10, 32, 20, 10, 12},
                      MoveCase{"apart", 1, 1, 10, 2, 70, 24},
                      MoveCase{"onto itself", 1, 1, 80, 25, 1, 1}),
    [](const ::testing::TestParamInfo<MoveCase>& p) {
        std::string n = p.param.name;
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so the
        // spaces are replaced; the names must also stay distinct.
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST_F(ConsoleScreen, OperationsKeepErrno) {
    errno = 18;
    con_set_mode(3);
    con_window(1, 1, 80, 25);
    con_clear();
    con_write("x");
    con_printf("%d", 5);
    con_clear_eol();
    con_goto(2, 2);
    uint8_t row[160];
    con_save_rect(1, 1, 80, 1, row);
    con_restore_rect(1, 1, 80, 1, row);
    con_move_rect(1, 1, 80, 1, 1, 2);
    con_set_cursor(0);
    con_bell();
    con_delay(100);
    con_script_key('x', 0x2D);
    con_get_key();
    // The one scripted key is already taken, so this poll finds nothing and kbd_read_key draws on
    // the dry-script cycle; errno has to survive those paths too.
    con_poll_key();
    kbd_read_key();
    kbd_shift_state();
    EXPECT_EQ(errno, 18);
}

TEST_F(ConsoleScreen, CursorShapeBellAndDelayAreRecorded) {
    con_set_cursor(0);
    EXPECT_EQ(con_cursor_shape(), 0);
    con_set_cursor(1);
    EXPECT_EQ(con_cursor_shape(), 1);
    con_set_cursor(7);  // not a shape
    // An unknown shape is ignored and leaves the last valid one in place.
    EXPECT_EQ(con_cursor_shape(), 1);
    con_bell();
    con_delay(100);
    con_bell();
    con_write("\a");
    // Two con_bell calls and the "\a" in the written text count alike.
    EXPECT_EQ(con_bell_count(), 3u);
    EXPECT_EQ(con_delay_total_ms(), 100u);
    EXPECT_EQ(con_cell_char(1, 1), ' ');  // the bell writes nothing
}

TEST(Cp437, GlyphsOfTheProgramsCharacters) {
    const struct {
        uint8_t byte;
        char32_t code;
        const char* utf8;
    } glyphs[] = {
        {0x11, 0x25C4, "\u25C4"}, {0xC4, 0x2500, "\u2500"}, {0xD9, 0x2518, "\u2518"},
        {0x18, 0x2191, "\u2191"}, {0x19, 0x2193, "\u2193"}, {0xBA, 0x2551, "\u2551"},
        {0xC7, 0x255F, "\u255F"}, {0xC9, 0x2554, "\u2554"}, {0xCD, 0x2550, "\u2550"},
        {0xBB, 0x2557, "\u2557"}, {0xC8, 0x255A, "\u255A"}, {0xBC, 0x255D, "\u255D"},
        {0xDA, 0x250C, "\u250C"}, {0xBF, 0x2510, "\u2510"}, {0xB3, 0x2502, "\u2502"},
        {0xC0, 0x2514, "\u2514"}, {0xDF, 0x2580, "\u2580"}, {0xDB, 0x2588, "\u2588"},
        {0x82, 0x00E9, "\u00E9"}, {0xFF, 0x00A0, "\u00A0"}, {0x00, 0x0020, " "},
        {'A', 'A', "A"},
    };
    for (const auto& g : glyphs) {
        EXPECT_EQ(cp437_to_unicode(g.byte), g.code) << int(g.byte);
        char out[4];
        size_t n = cp437_to_utf8(g.byte, out);
        // The string is built from the returned length, not up to a terminator; the longest glyphs
        // here, such as U+2500, take three bytes of the four.
        EXPECT_EQ(std::string(out, n), g.utf8) << int(g.byte);
    }
}

TEST(Cp437, EveryByteButBlankRoundTrips) {
    // Starts at 1 because bytes 0 and 32 both draw as a space, and the way back can give only one
    // of them: 32.
    for (int b = 1; b < 256; ++b) EXPECT_EQ(cp437_from_unicode(cp437_to_unicode(static_cast<uint8_t>(b))), b) << b;
    EXPECT_EQ(cp437_from_unicode(0x20AC), -1);  // the euro sign is not in the set
    // One past the last Unicode code point, so an out-of-range value must answer -1 as well.
    EXPECT_EQ(cp437_from_unicode(0x110000), -1);
}

/* The terminal draws each cell as the glyph of its byte: no byte, whatever
 * a name holds, draws as a control character (C0, DEL or C1). */
TEST(Cp437, NoByteDrawsAsAControlCharacter) {
    for (int b = 0; b < 256; ++b) {
        char32_t code = cp437_to_unicode(static_cast<uint8_t>(b));
        // Byte 0xFF passes just at the edge: its U+00A0 is the first code after the C1 range.
        EXPECT_TRUE(code >= 0x20 && !(code >= 0x7F && code < 0xA0)) << b;
    }
}

}  // namespace
