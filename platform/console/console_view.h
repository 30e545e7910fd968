// SPDX-License-Identifier: MIT
/* Which part of the 80x25 screen a terminal of a given size shows.  The
 * cells stay 80x25; a smaller terminal, down to VIEW_MIN_COLS x
 * VIEW_MIN_ROWS, shows a window onto them: row 25 (messages, errors,
 * prompts) always as its bottom row, row 2 (the path line, where names are
 * typed) always, row 1 (the menu bar) from 24 rows on, and as many rows of
 * the list area (3 to 24) as are left, placed to hold the rows the program
 * keeps in view and moved as little as possible from where they were.
 * Columns start at 1 unless the cursor shows (a prompt) and lies past
 * them, or a prompt without a cursor asks for a column past them.  Pure: the terminal back end and the tests call it with the state. */
#pragma once

#include "platform/console.h"

constexpr int VIEW_MIN_COLS = 60;
constexpr int VIEW_MIN_ROWS = 12;
constexpr int VIEW_LIST_TOP = 3;      /* first row of the list area */
constexpr int VIEW_LIST_BOTTOM = 24;  /* last row of the list area */

struct ViewInput {
    int cols, rows;                 /* the terminal's size */
    int keep_top, keep_bottom;      /* list rows to keep in view; 0 = none */
    int list_top;                   /* first list row shown before */
    bool cursor_shown;              /* a prompt shows the cursor */
    int cursor_col;                 /* 1-80 (81: past the last column) */
    int keep_col;                   /* a prompt without a cursor ends there; 0 = none */
};

struct ConsoleView {
    bool fits;                      /* false: below the smallest size, nothing shown */
    int rows;                       /* terminal rows that show screen rows (at most 25) */
    int screen_row[CON_ROWS];       /* the screen row on terminal row i + 1 */
    int list_top, list_rows;        /* the list rows shown: list_top onwards */
    int left, cols;                 /* the columns shown: left onwards */
};

ConsoleView console_view(const ViewInput& in);

/* The terminal row (1-based) that shows a screen row, 0 when none does. */
int view_terminal_row(const ConsoleView& view, int screen_row);

bool operator==(const ConsoleView& a, const ConsoleView& b);
