// SPDX-License-Identifier: MIT
/* Which screen row a 24-row terminal leaves out: the marked spare row (the
 * menu bar) while it holds what it held when marked or blanks, else the
 * lowest blank list row, else the spare row; never row 25, and none at all
 * on a terminal of 25 rows or more.  A table of screens, each built from a
 * fresh headless console. */
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/console_backends.h"
#include "platform/console/console_state.h"

namespace {

const char* const BAR = " [Esc]  Log drive  Scan drive  Tree ";

void write_at(int row, const char* text) {
    con_goto(1, row);
    con_write(text);
}

/* Every row from 2 to 25 holds text: nothing blank to fall back on. */
void fill_rows(int from, int to) {
    for (int r = from; r <= to; ++r) write_at(r, ("row " + std::to_string(r)).c_str());
}

struct Case {
    const char* what;
    void (*screen)();
    int terminal_rows;
    int hidden;
};

const Case CASES[] = {
    {"25 rows show everything", [] { write_at(1, BAR); con_mark_spare_row(1); }, 25, 0},
    {"a taller terminal shows everything", [] { fill_rows(1, 25); }, 40, 0},
    {"the marked menu bar is left out",
     [] { write_at(1, BAR); con_mark_spare_row(1); fill_rows(2, 25); }, 24, 1},
    {"row 1 blank (the help screen) is left out",
     [] { write_at(1, BAR); con_mark_spare_row(1); con_goto(1, 1); con_clear_eol(); fill_rows(2, 25); }, 24, 1},
    {"row 1 holding other text: the lowest blank list row goes",
     [] { write_at(1, BAR); con_mark_spare_row(1); write_at(1, "something else"); fill_rows(2, 20); }, 24, 24},
    {"row 1 holding other text, list full but row 7: row 7 goes",
     [] { write_at(1, "other"); con_mark_spare_row(1); write_at(1, "changed"); fill_rows(2, 25);
          con_goto(1, 7); con_clear_eol(); }, 24, 7},
    {"nothing blank anywhere: the spare row goes",
     [] { write_at(1, BAR); con_mark_spare_row(1); write_at(1, "changed"); fill_rows(2, 25); }, 24, 1},
    {"unmarked and row 1 blank: row 1 goes", [] { fill_rows(2, 25); }, 24, 1},
    {"unmarked and row 1 written: the lowest blank list row goes",
     [] { fill_rows(1, 12); write_at(25, "message"); }, 24, 24},
    {"row 25 is never chosen even when it is the only blank row",
     [] { fill_rows(1, 24); con_goto(1, 25); con_clear_eol(); }, 24, 1},
};

TEST(ConsoleShortScreen, HiddenRowFollowsTheRule) {
    for (const Case& c : CASES) {
        con_open_headless();
        c.screen();
        EXPECT_EQ(console_hidden_row(c.terminal_rows), c.hidden) << c.what;
    }
}

TEST(ConsoleShortScreen, MarkingAnImpossibleRowIsIgnored) {
    con_open_headless();
    fill_rows(1, 25);
    con_mark_spare_row(25);  // the message line cannot be spared
    con_mark_spare_row(0);
    EXPECT_EQ(console_hidden_row(24), 1);
}

}  // namespace
