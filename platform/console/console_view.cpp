// SPDX-License-Identifier: MIT
/* The viewport rule of console_view.h. */
#include "platform/console/console_view.h"

#include <algorithm>

namespace {

constexpr int LIST_ROWS = VIEW_LIST_BOTTOM - VIEW_LIST_TOP + 1;

/* The first list row shown: where it was, moved just far enough to hold
 * the kept rows (their top when they do not all fit), inside the area. */
int list_top_for(const ViewInput& in, int shown) {
    int last_top = VIEW_LIST_BOTTOM - shown + 1;
    int top = std::clamp(in.list_top, VIEW_LIST_TOP, last_top);
    if (in.keep_top >= VIEW_LIST_TOP && in.keep_top <= VIEW_LIST_BOTTOM) {
        int bottom = std::clamp(in.keep_bottom, in.keep_top, VIEW_LIST_BOTTOM);
        if (bottom > top + shown - 1) top = bottom - shown + 1;
        if (in.keep_top < top) top = in.keep_top;
    }
    return std::clamp(top, VIEW_LIST_TOP, last_top);
}

/* The first column shown: 1, or at a prompt far enough right that the
 * cursor (or the column the prompt keeps) stands left of the last column shown (which may carry the mark
 * that a row goes on), or on it once the screen's last column shows. */
int left_for(const ViewInput& in, int cols) {
    int col = in.cursor_shown ? in.cursor_col : in.keep_col;
    if (cols >= CON_COLS || col <= 0) return 1;
    int cursor = std::clamp(col, 1, CON_COLS);
    return std::clamp(cursor - (cols - 2), 1, CON_COLS - cols + 1);
}

}  // namespace

ConsoleView console_view(const ViewInput& in) {
    ConsoleView v{};
    if (in.cols < VIEW_MIN_COLS || in.rows < VIEW_MIN_ROWS) return v;
    v.fits = true;
    v.cols = std::min(in.cols, CON_COLS);
    v.left = left_for(in, v.cols);
    if (in.rows >= CON_ROWS) {
        v.rows = CON_ROWS;
        for (int r = 1; r <= CON_ROWS; ++r) v.screen_row[r - 1] = r;
        v.list_top = VIEW_LIST_TOP;
        v.list_rows = LIST_ROWS;
        return v;
    }
    bool menu = in.rows >= CON_ROWS - 1;
    v.rows = in.rows;
    v.list_rows = in.rows - 2 - (menu ? 1 : 0);
    v.list_top = list_top_for(in, v.list_rows);
    int at = 0;
    if (menu) v.screen_row[at++] = 1;
    v.screen_row[at++] = 2;
    for (int i = 0; i < v.list_rows; ++i) v.screen_row[at++] = v.list_top + i;
    v.screen_row[at] = CON_ROWS;
    return v;
}

int view_terminal_row(const ConsoleView& view, int screen_row) {
    for (int i = 0; i < view.rows; ++i)
        if (view.screen_row[i] == screen_row) return i + 1;
    return 0;
}

bool operator==(const ConsoleView& a, const ConsoleView& b) {
    if (a.fits != b.fits || a.rows != b.rows || a.list_top != b.list_top || a.list_rows != b.list_rows ||
        a.left != b.left || a.cols != b.cols)
        return false;
    return std::equal(a.screen_row, a.screen_row + a.rows, b.screen_row);
}
