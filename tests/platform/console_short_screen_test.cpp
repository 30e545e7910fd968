// SPDX-License-Identifier: MIT
/* The viewport a terminal smaller than 80x25 shows: which screen rows, in
 * which terminal rows, and which columns, for terminal sizes, kept rows,
 * the rows shown before and the cursor at a prompt; then the console calls
 * that keep rows in view and scroll the view, on the headless console. */
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/console_backends.h"
#include "platform/console/console_state.h"
#include "platform/console/console_view.h"

namespace {

// Separates the scrolling list rows from the fixed rows 1, 2 and 25, so that rows_text joins only
// list rows into a run.
bool in_list(int row) { return row >= VIEW_LIST_TOP && row <= VIEW_LIST_BOTTOM; }

/* The screen rows shown, top to bottom, runs of list rows as "a-b": "1 2 3-23 25". */
std::string rows_text(const ConsoleView& v) {
    std::string out;
    for (int i = 0; i < v.rows; ++i) {
        int first = v.screen_row[i];
        // Extends the run while the next row is also a list row and directly follows. For 1, 2, 3
        // to 23 and 25 this gives "1 2 3-23 25": rows 1 and 2 stay apart although they are
        // neighbours, and a gap inside the list would show as two runs.
        while (i + 1 < v.rows && in_list(first) && v.screen_row[i + 1] == v.screen_row[i] + 1 &&
               in_list(v.screen_row[i + 1]))
            ++i;
        if (!out.empty()) out += ' ';
        out += std::to_string(first);
        if (v.screen_row[i] != first) out += "-" + std::to_string(v.screen_row[i]);
    }
    return out;
}

struct Case {
    const char* what;
    // list_top is the list row that was shown first before this call; the view moves away from it
    // only as far as the kept rows or the terminal size demand.
    ViewInput in;      /* cols, rows, keep_top, keep_bottom, list_top, cursor_shown, cursor_col, keep_col */
    const char* rows;  /* "" when it does not fit */
    int left, cols;
};

// Rows: a 70x20 terminal spends two on rows 2 and 25 and has 18 for the list, so keeping row 24 in
// view needs a start at 24 - 18 + 1 = 7. Columns: the cursor is kept left of the last column
// shown, so the start is cursor - cols + 2, held between 1 and 80 - cols + 1. With 70 columns,
// cursor 70 gives 2, and cursor 80 would give 12 but stops at 11.
const Case CASES[] = {
    {"80x25 shows everything", {80, 25, 24, 24, 3, false, 1, 0}, "1 2 3-24 25", 1, 80},
    {"a larger terminal shows the screen at its top left", {120, 40, 24, 24, 9, true, 80, 0}, "1 2 3-24 25", 1, 80},
    {"80x24 keeps the menu bar and 21 list rows", {80, 24, 3, 3, 3, false, 1, 0}, "1 2 3-23 25", 1, 80},
    {"80x24: the highlight on row 24 moves the list rows one down", {80, 24, 24, 24, 3, false, 1, 0}, "1 2 4-24 25", 1, 80},
    {"80x24: a highlight inside the rows shown moves nothing", {80, 24, 10, 10, 4, false, 1, 0}, "1 2 4-24 25", 1, 80},
    {"80x24: back on row 3 the rows follow it up", {80, 24, 3, 3, 4, false, 1, 0}, "1 2 3-23 25", 1, 80},
    {"80x23 (a tmux status line) leaves out the menu bar", {80, 23, 3, 3, 3, false, 1, 0}, "2 3-23 25", 1, 80},
    {"80x23: row 24 highlighted", {80, 23, 24, 24, 3, false, 1, 0}, "2 4-24 25", 1, 80},
    {"70x20 follows the highlight to row 24", {70, 20, 24, 24, 3, false, 1, 0}, "2 7-24 25", 1, 70},
    {"70x20: moving up just past the top", {70, 20, 6, 6, 7, false, 1, 0}, "2 6-23 25", 1, 70},
    {"60x12 follows the highlight down", {60, 12, 15, 15, 3, false, 1, 0}, "2 6-15 25", 1, 60},
    {"60x12 holds the nine intro rows", {60, 12, 9, 17, 3, false, 1, 0}, "2 8-17 25", 1, 60},
    {"60x12: rows kept that do not fit show from their top", {60, 12, 3, 24, 12, false, 1, 0}, "2 3-12 25", 1, 60},
    {"60x12 with nothing kept stays, inside the list area", {60, 12, 0, 0, 20, false, 1, 0}, "2 15-24 25", 1, 60},
    {"kept rows outside the list area keep nothing", {60, 12, 1, 2, 7, false, 1, 0}, "2 7-16 25", 1, 60},
    {"59 columns are too few", {59, 25, 3, 3, 3, false, 1, 0}, "", 0, 0},
    {"11 rows are too few", {80, 11, 3, 3, 3, false, 1, 0}, "", 0, 0},
    {"70 columns at a prompt, cursor on column 52", {70, 20, 3, 3, 3, true, 52, 0}, "2 3-20 25", 1, 70},
    {"70 columns: the cursor on column 69 stays left of the last", {70, 20, 3, 3, 3, true, 69, 0}, "2 3-20 25", 1, 70},
    {"70 columns: the cursor on column 70 moves the columns", {70, 20, 3, 3, 3, true, 70, 0}, "2 3-20 25", 2, 70},
    {"70 columns: the cursor on column 80 shows the last", {70, 20, 3, 3, 3, true, 80, 0}, "2 3-20 25", 11, 70},
    {"70 columns: a wrap pending past column 80", {70, 20, 3, 3, 3, true, 81, 0}, "2 3-20 25", 11, 70},
    {"70 columns: no prompt, the columns start at 1", {70, 20, 3, 3, 3, false, 80, 0}, "2 3-20 25", 1, 70},
    {"60 columns: typing on past column 59", {60, 12, 3, 3, 3, true, 63, 0}, "2 3-12 25", 5, 60},
    {"60 columns: a prompt without a cursor ending on column 70", {60, 12, 3, 3, 3, false, 1, 70}, "2 3-12 25", 12, 60},
    {"60 columns: a prompt without a cursor that fits", {60, 12, 3, 3, 3, false, 1, 58}, "2 3-12 25", 1, 60},
    {"60 columns: the cursor of a prompt wins over a kept column", {60, 12, 3, 3, 3, true, 20, 70}, "2 3-12 25", 1, 60},
};

TEST(ConsoleView, RowsAndColumnsFollowTheRule) {
    for (const Case& c : CASES) {
        ConsoleView v = console_view(c.in);
        // An empty rows text stands for a terminal that is too small; the other fields are then
        // not compared.
        EXPECT_EQ(v.fits, c.rows[0] != '\0') << c.what;
        if (!v.fits) continue;
        EXPECT_EQ(rows_text(v), c.rows) << c.what;
        EXPECT_EQ(v.left, c.left) << c.what;
        EXPECT_EQ(v.cols, c.cols) << c.what;
        // From 24 rows up the menu bar is shown and the list starts at the third terminal row,
        // index 2; below that the bar is left out and the list starts at index 1.
        EXPECT_EQ(v.list_top, v.screen_row[v.rows >= 24 ? 2 : 1]) << c.what;
        EXPECT_EQ(view_terminal_row(v, CON_ROWS), v.rows) << c.what << ": row 25 is not the bottom row";
    }
}

/* The console's own state: what the program keeps in view and scrolls. */
struct StepCase {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing: they act on the
    // console's shared state.
    void (*steps)();
    int cols, rows;
    const char* shown;
};

// Steps that scroll first call console_view_now, which sets the rows the scroll starts from. In
// the third case, keeping row 24 at 60x12 shows 15-24 and scrolling by -3 gives 12-21; if row 24
// were still kept, the next view would jump back. In the last case the invalid ranges cancel the
// kept row 20 before any view has used it, so the list stays at its top.
const StepCase STEPS[] = {
    {"a fresh console shows the list area from its top", [] {}, 80, 23, "2 3-23 25"},
    {"the kept row pulls the view", [] { con_keep_in_view(24, 24); }, 80, 23, "2 4-24 25"},
    {"scrolling moves the rows and lets go of the kept ones",
     [] { con_keep_in_view(24, 24); console_view_now(60, 12); con_scroll_view(-3); }, 60, 12, "2 12-21 25"},
    {"scrolling stops at the bottom of the list area",
     [] { console_view_now(60, 12); con_scroll_view(40); }, 60, 12, "2 15-24 25"},
    {"scrolling stops at the top of the list area",
     [] { con_keep_in_view(20, 20); console_view_now(60, 12); con_scroll_view(-40); }, 60, 12, "2 3-12 25"},
    {"a scroll right after new rows were kept starts from them",
     [] { con_keep_in_view(24, 24); console_view_now(60, 12); con_keep_in_view(3, 3); con_scroll_view(1); },
     60, 12, "2 4-13 25"},
    {"a range that is no list range keeps none: the rows stay",
     [] { con_keep_in_view(20, 20); con_keep_in_view(25, 25); con_keep_in_view(9, 4); }, 60, 12, "2 3-12 25"},
};

TEST(ConsoleView, KeptRowsAndScrollingOnTheConsole) {
    for (const StepCase& c : STEPS) {
        // These cases have no fixture, so each one opens the console anew; otherwise the kept rows
        // and list position of one case would carry over into the next.
        con_open_headless();
        c.steps();
        // The view is computed once more after the steps, so this checks what the next drawing
        // would show, not just what a step left behind.
        EXPECT_EQ(rows_text(console_view_now(c.cols, c.rows)), c.shown) << c.what;
    }
}

}  // namespace
