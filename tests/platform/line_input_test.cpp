// SPDX-License-Identifier: MIT
/* Line input through the headless console: a table of typed byte streams
 * (through the key decoder, so Backspace, arrows and Esc are real keys)
 * against the words stored, the result and the echo on the prompt's row;
 * then what a call leaves of its line, the 79-byte line limit and the
 * rule that the echo never leaves its row. */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/console_backends.h"

namespace {

// Scripts key bytes into a headless console, has con_scan_words split them into fields, and reads
// the screen cells back to see what was echoed. The parameterized suite runs one typed line or
// more per table row, while the plain fixture covers state that lasts from call to call and the
// screen edges. Cells are addressed by column and row counted from 1, so column 1 with a length of
// 80 covers a whole row.
std::string row_text(int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n; ++c) s += static_cast<char>(con_cell_char(c, row));
    return s;
}

struct ScanCase {
    const char* name;
    const char* typed;     /* terminal bytes */
    // Widths count characters without the terminating NUL, so a field of 8 needs a buffer of 9. A
    // longer word is cut there and its rest goes to the next field: "abcdefghijk" with widths 8
    // and 4 gives "abcdefgh" and "ijk".
    int width0, width1;    /* width1 0: one field */
    int result;
    const char* word0;
    const char* word1;
    const char* echo;      /* row 2 from column 10 */
};

// Some literals are split, as in "\x7f" "c", because a hex escape would otherwise swallow a
// following hex digit. Enter after a first word echoes as one blank ("name .ext"), but Enter on an
// empty line echoes nothing.
const ScanCase SCAN_CASES[] = {
    {"two words", "readme .txt\r", 8, 4, 2, "readme", ".txt", "readme .txt"},
    {"leading and inner blanks", "   abc    .c\r", 8, 4, 2, "abc", ".c", "   abc    .c"},
    {"long word splits", "abcdefghijk\r", 8, 4, 2, "abcdefgh", "ijk", "abcdefghijk"},
    {"one word continues", "name\r.ext\r", 8, 4, 2, "name", ".ext", "name .ext"},
    {"empty lines skipped", "\r\r x y\r", 8, 4, 2, "x", "y", " x y"},
    {"backspace edits", "abx\x7f\x7f" "c d\r", 8, 4, 2, "ac", "d", "ac d  "},
    {"backspace stops at line start", "\x7f\x7f" "ab c\r", 8, 4, 2, "ab", "c", "ab c"},
    {"ctrl-h is backspace", "ab\bc d\r", 8, 4, 2, "ac", "d", "ac d"},
    {"keys without a character ignored", "a\x1b[Ab\tc\x1bOPd e\r", 8, 4, 2, "abcd", "e", "abcd e"},
    {"directory name", "verylongdirname\r", 13, 0, 1, "verylongdirna", "", "verylongdirname"},
    {"cp437 character", "\xc3\xa9t\xc3\xa9 x\r", 8, 4, 2, "\x82t\x82", "x", "\x82t\x82 x"},
    {"esc cancels", "abc d\x1b", 8, 4, -1, "untouch", "old", "abc d"},
    {"ctrl-c cancels", "ab\x03", 8, 4, -1, "untouch", "old", "ab"},
    {"esc on continuation cancels", "one\rtw\x1b", 8, 4, -1, "untouch", "old", "one tw"},
};

class LineInput : public ::testing::TestWithParam<ScanCase> {
protected:
    void SetUp() override { con_open_headless(); }
};

TEST_P(LineInput, StoresWordsAndEchoes) {
    const ScanCase& c = GetParam();
    con_set_wrap_advance(0);
    con_set_bg(1);
    con_set_fg(14);
    con_script_bytes(c.typed, std::strlen(c.typed));
    // The initial texts show up again in the cancel rows: a cancelled call returns -1 and stores
    // no word, not even "one", which Enter had already completed.
    char w0[16] = "untouch", w1[16] = "old";
    char* const words[] = {w0, w1};
    const int widths[] = {c.width0, c.width1};
    con_goto(10, 2);
    int got = con_scan_words(words, widths, c.width1 ? 2 : 1);
    EXPECT_EQ(got, c.result);
    EXPECT_STREQ(w0, c.word0);
    // A one-field row passes a count of 1, so w1 still holds "old" and must not be compared with
    // the table's empty word1.
    if (c.width1) {
        EXPECT_STREQ(w1, c.word1);
    }
    size_t n = std::strlen(c.echo);
    // One cell more than the echo is read, so a stray character right after it fails the test.
    EXPECT_EQ(row_text(2, 10, static_cast<int>(n) + 1), std::string(c.echo) + " ");
    // Background 1 in the high four bits and foreground 14 in the low four make 0x1E.
    EXPECT_EQ(con_cell_attr(10, 2), 0x1E);
    EXPECT_EQ(con_where_y(), 2);
    EXPECT_EQ(row_text(3, 1, 80), std::string(80, ' '));
    EXPECT_EQ(con_script_pending(), 0u);
    EXPECT_EQ(con_script_overrun(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Typed, LineInput, ::testing::ValuesIn(SCAN_CASES),
                         [](const ::testing::TestParamInfo<ScanCase>& p) {
                             std::string n = p.param.name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "ctrl-h is backspace" becomes "ctrl_h_is_backspace".
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

class LineInputRest : public ::testing::Test {
protected:
    void SetUp() override { con_open_headless(); }
};

TEST_F(LineInputRest, RestOfTheLineFeedsTheNextCallUntilFlushed) {
    con_script_text("a b c\rnew\r");
    char w[9];
    char* const words[] = {w};
    const int widths[] = {8};
    EXPECT_EQ(con_scan_words(words, widths, 1), 1);
    EXPECT_STREQ(w, "a");
    // The first call reads only up to the first Enter. The second takes "b" from the rest of that
    // line without consuming more of the script.
    EXPECT_EQ(con_script_pending(), 4u);  // "new\r" not typed yet
    EXPECT_EQ(con_scan_words(words, widths, 1), 1);
    EXPECT_STREQ(w, "b");
    // Drops the remaining "c"; without this the third call would return it instead of "new".
    con_flush_line();
    EXPECT_EQ(con_scan_words(words, widths, 1), 1);
    EXPECT_STREQ(w, "new");
}

TEST_F(LineInputRest, LineHoldsAtMost79Bytes) {
    con_set_wrap_advance(0);
    con_script_text((std::string(100, 'x') + "\r").c_str());
    char w[201];
    char* const words[] = {w};
    // The field is far wider than the line, so the cut at 79 comes from the line limit and not
    // from the field width.
    const int widths[] = {200};
    con_goto(1, 5);
    EXPECT_EQ(con_scan_words(words, widths, 1), 1);
    EXPECT_EQ(std::string(w), std::string(79, 'x'));
    EXPECT_EQ(row_text(5, 1, 80), std::string(79, 'x') + " ");
}

// Columns 70 to 80 take "a" to "k", and "lmn" lands on columns 1 to 3. Five Backspaces remove
// "nmlkj" and lead back to column 79, where "XY" fills the last two cells.
TEST_F(LineInputRest, EchoPastTheRightEdgeStaysOnTheRow) {
    con_set_wrap_advance(0);
    con_goto(1, 24);
    con_write("prompt");
    con_goto(70, 24);
    con_script_text("abcdefghijklmn\x7f\x7f\x7f\x7f\x7f" "XY\r");  // wraps to column 1, then edits back over the edge
    char w[30];
    char* const words[] = {w};
    const int widths[] = {29};
    EXPECT_EQ(con_scan_words(words, widths, 1), 1);
    EXPECT_STREQ(w, "abcdefghiXY");
    EXPECT_EQ(row_text(24, 70, 11), "abcdefghiXY");
    EXPECT_EQ(row_text(24, 1, 6), "   mpt");  // "lmn" went over the prompt, Backspace blanked them
    EXPECT_EQ(con_where_y(), 24);
    EXPECT_EQ(row_text(25, 1, 80), std::string(80, ' '));
    EXPECT_EQ(row_text(23, 1, 80), std::string(80, ' '));
}

// Nothing is scripted here. The Enter ends an empty line, which is skipped, 'a' starts a word, and
// Esc cancels before it is stored.
TEST_F(LineInputRest, DryScriptEndsTheReadWithCancel) {
    char w[9] = "keep";
    char* const words[] = {w};
    const int widths[] = {8};
    EXPECT_EQ(con_scan_words(words, widths, 1), -1);  // Enter, 'a', Esc
    EXPECT_STREQ(w, "keep");
}

TEST_F(LineInputRest, ReadingKeepsErrno) {
    con_script_text("x y\r");
    char a[9], b[5];
    char* const words[] = {a, b};
    const int widths[] = {8, 4};
    // A nonzero value also reveals a call that resets errno to 0; both the read and the flush run
    // before the check.
    errno = 13;
    EXPECT_EQ(con_scan_words(words, widths, 2), 2);
    con_flush_line();
    EXPECT_EQ(errno, 13);
}

}  // namespace
