// SPDX-License-Identifier: MIT
/* The 80x25 cell buffer of the console: window, cursor, colours, writes,
 * clears and rectangle copies, plus the key protocol on top of a back end's
 * keystrokes.  Both back ends share all of it; they only render the cells
 * and deliver keys (console_terminal.cpp, console_headless.cpp).
 * Every public operation leaves errno as it found it; bad coordinates are
 * ignored rather than written through, so no call can reach past a buffer. */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console_backends.h"
#include "platform/console/console_state.h"

// Keeps the console in one global state that the calls below change and the attached back end
// renders. Text runs from con_printf through con_write and console_put to put_glyph, which stores
// a character and an attribute byte, marks the row dirty and moves the cursor. Keys come the other
// way, from the back end's read_key through console_next_key. Cursor and window are held in screen
// coordinates counted from 1; con_goto and the con_where calls convert to and from window
// coordinates. An operation must pass through cs() before it uses the helpers that touch the state
// directly.
ConsoleState console_state = {};

namespace {

constexpr uint8_t BLANK = 0x20;
constexpr int ROW_BYTES = CON_COLS * CON_CELL_BYTES;

// The first use without an open back end sets up the headless one, so a caller never meets a null
// backend or an unfilled cell buffer.
ConsoleState& cs() {
    if (!console_state.backend) console_reset(&console_headless_backend);
    return console_state;
}

// Coordinates count from 1 and are not checked here, so callers must have done that: (1,1) is
// offset 0, (80,25) is 24 * 160 + 79 * 2 = 3998, the last cell.
uint8_t* cell(int col, int row) {
    return console_state.cells + (row - 1) * ROW_BYTES + (col - 1) * CON_CELL_BYTES;
}

// Background goes into the high four bits: bg 1 with fg 14 gives 0x1E. The setters keep bg within
// 0 to 7, so bit 7 stays clear.
uint8_t current_attr() {
    return static_cast<uint8_t>((console_state.bg << 4) | console_state.fg);
}

bool rect_on_screen(int left, int top, int right, int bottom) {
    return left >= 1 && top >= 1 && right <= CON_COLS && bottom <= CON_ROWS && left <= right &&
           top <= bottom;
}

// Rows count from 1, the flags from 0. Code that changes cells without setting the flag leaves the
// back end no sign that the row changed.
void mark_rows(int top, int bottom) {
    for (int r = top; r <= bottom; ++r) console_state.dirty[r - 1] = true;
}

void blank_span(int row, int left, int right, uint8_t attr) {
    for (int c = left; c <= right; ++c) {
        uint8_t* p = cell(c, row);
        p[0] = BLANK;
        p[1] = attr;
    }
    console_state.dirty[row - 1] = true;
}

/* Moves the window's rows up by one and blanks its bottom row. */
void scroll_window_up() {
    ConsoleState& s = console_state;
    size_t width = static_cast<size_t>(s.win_right - s.win_left + 1) * CON_CELL_BYTES;
    // Going from the top down, each row is read before the next step overwrites it. Only the
    // window's columns move; cells beside the window stay.
    for (int r = s.win_top; r < s.win_bottom; ++r)
        std::memmove(cell(s.win_left, r), cell(s.win_left, r + 1), width);
    // The new row takes the colours in force now, not those of the row that moved up.
    blank_span(s.win_bottom, s.win_left, s.win_right, current_attr());
    mark_rows(s.win_top, s.win_bottom);
}

// The column is kept, so text needs "\r\n" to start at the left edge. On the window's bottom row
// the text moves instead of the cursor.
void line_feed() {
    ConsoleState& s = console_state;
    if (s.cur_y < s.win_bottom)
        ++s.cur_y;
    else
        scroll_window_up();
}

/* A glyph at the cursor.  Past the right edge the cursor waits one column
 * beyond it (so con_where_x still says where the text ended); the next glyph
 * resolves that: wrap advance 1 moves to the next row, 0 back to the left
 * edge of the same row, which can never scroll. */
void put_glyph(uint8_t ch) {
    ConsoleState& s = console_state;
    if (s.cur_x > s.win_right) {
        s.cur_x = s.win_left;
        if (s.wrap_advance) line_feed();
    }
    uint8_t* p = cell(s.cur_x, s.cur_y);
    p[0] = ch;
    p[1] = current_attr();
    s.dirty[s.cur_y - 1] = true;
    ++s.cur_x;
    // With wrap advance on, the cursor leaves the edge as soon as the last column is filled, so a
    // glyph in the window's bottom right cell scrolls at once. With it off, cur_x stays at
    // win_right + 1 until the next glyph or a cursor move.
    if (s.cur_x > s.win_right && s.wrap_advance) {
        s.cur_x = s.win_left;
        line_feed();
    }
}

void bell_now() {
    ++console_state.bell_count;
    if (console_state.backend->bell) console_state.backend->bell();
}

}  // namespace

void console_reset(const ConsoleBackend* backend) {
    ConsoleState& s = console_state;
    s = ConsoleState{};
    s.backend = backend;
    s.start_attr = 0x07;
    for (int i = 0; i < CON_COLS * CON_ROWS; ++i) {
        s.cells[i * 2] = BLANK;
        s.cells[i * 2 + 1] = s.start_attr;
    }
    // Every row counts as changed, so the first rendering covers the whole screen whatever was
    // there before.
    for (bool& d : s.dirty) d = true;
    s.win_left = 1;
    s.win_top = 1;
    s.win_right = CON_COLS;
    s.win_bottom = CON_ROWS;
    s.cur_x = 1;
    s.cur_y = 1;
    s.fg = s.start_attr & 0x0F;
    s.bg = static_cast<uint8_t>((s.start_attr >> 4) & 0x07);
    s.wrap_advance = 1;
    s.cursor_shape = 2;
    // -1 means no scan code is owed; 0 would not do, as con_get_key hands out any value from 0 up.
    s.pending_scan = -1;
    s.view_cols = CON_COLS;
    s.view_rows = CON_ROWS;
    s.view_top = VIEW_LIST_TOP;
    s.view_list_rows = VIEW_LIST_BOTTOM - VIEW_LIST_TOP + 1;
}

// Works on a byte count, so a NUL among the n bytes is stored as a glyph. Control bytes take no
// cell, and a backspace only moves the cursor, stopping at the window's left edge without erasing.
void console_put(const char* text, size_t n) {
    ConsoleState& s = cs();
    for (size_t i = 0; i < n; ++i) {
        uint8_t ch = static_cast<uint8_t>(text[i]);
        switch (ch) {
        case '\r': s.cur_x = s.win_left; break;
        case '\n': line_feed(); break;
        case '\a': bell_now(); break;
        case '\b':
            if (s.cur_x > s.win_left) --s.cur_x;
            break;
        default: put_glyph(ch); break;
        }
    }
}

bool console_next_key(KeyPress* out, bool wait) {
    ConsoleState& s = cs();
    return s.backend->read_key(out, wait);
}

/* ---- screen ---------------------------------------------------------- */

void con_set_mode(int) {
    // The mode number is ignored. Window and colours return to their start values, while the cells
    // and the cursor's screen position stay, so a caller that wants an empty screen must also call
    // con_clear.
    ErrnoKeep keep;
    ConsoleState& s = cs();
    s.win_left = 1;
    s.win_top = 1;
    s.win_right = CON_COLS;
    s.win_bottom = CON_ROWS;
    s.fg = s.start_attr & 0x0F;
    s.bg = static_cast<uint8_t>((s.start_attr >> 4) & 0x07);
    mark_rows(1, CON_ROWS);
    if (s.backend->enter_mode) s.backend->enter_mode();
}

void con_set_wrap_advance(int on) {
    ErrnoKeep keep;
    cs().wrap_advance = on ? 1 : 0;
}

void con_window(int left, int top, int right, int bottom) {
    ErrnoKeep keep;
    ConsoleState& s = cs();
    // A bad rectangle leaves both the old window and the cursor untouched; a good one always homes
    // the cursor.
    if (!rect_on_screen(left, top, right, bottom)) return;
    s.win_left = left;
    s.win_top = top;
    s.win_right = right;
    s.win_bottom = bottom;
    s.cur_x = left;
    s.cur_y = top;
}

void con_clear() {
    ErrnoKeep keep;
    ConsoleState& s = cs();
    for (int r = s.win_top; r <= s.win_bottom; ++r) blank_span(r, s.win_left, s.win_right, current_attr());
    s.cur_x = s.win_left;
    s.cur_y = s.win_top;
    if (s.backend->plain_clear) s.backend->plain_clear();
}

void con_clear_eol() {
    ErrnoKeep keep;
    ConsoleState& s = cs();
    // A cursor waiting past the right edge has nothing left to blank, but the refresh below still
    // happens.
    if (s.cur_x <= s.win_right) blank_span(s.cur_y, s.cur_x, s.win_right, current_attr());
    // A message written just before a long scan must be visible during it.
    if (s.backend->refresh) s.backend->refresh();
}

void con_goto(int col, int row) {
    ErrnoKeep keep;
    ConsoleState& s = cs();
    // Window to screen coordinates: in a window whose left edge is 11, column 5 is screen column
    // 15. A target outside the window leaves the cursor where it was.
    int x = s.win_left + col - 1;
    int y = s.win_top + row - 1;
    if (col < 1 || row < 1 || x > s.win_right || y > s.win_bottom) return;
    s.cur_x = x;
    s.cur_y = y;
}

int con_where_x() {
    ErrnoKeep keep;
    return cs().cur_x - console_state.win_left + 1;
}

int con_where_y() {
    ErrnoKeep keep;
    return cs().cur_y - console_state.win_top + 1;
}

void con_set_fg(int colour) {
    ErrnoKeep keep;
    cs().fg = static_cast<uint8_t>(colour & 0x0F);
}

void con_set_bg(int colour) {
    ErrnoKeep keep;
    cs().bg = static_cast<uint8_t>(colour & 0x07);
}

void con_write(const char* text) {
    ErrnoKeep keep;
    if (!text) return;
    ConsoleState& s = cs();
    size_t n = std::strlen(text);
    console_put(text, n);
    // plain_write gets the text whole, control bytes included, after the cells have been updated.
    if (s.backend->plain_write) s.backend->plain_write(text);
}

void con_printf(const char* format, ...) {
    ErrnoKeep keep;
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass over long text needs its own copy. Each
    // way out must end that copy.
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    // n leaves out the closing NUL: 255 characters just fit the 256 bytes, 256 need the string
    // below.
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        con_write(small);
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    con_write(big.c_str());
}

// Takes screen coordinates, not window ones. The buffer must hold columns * rows * 2 bytes, 4000
// for the full screen; con_restore_rect expects the same layout, row after row without gaps.
void con_save_rect(int left, int top, int right, int bottom, void* buffer) {
    ErrnoKeep keep;
    cs();
    if (!buffer || !rect_on_screen(left, top, right, bottom)) return;
    size_t width = static_cast<size_t>(right - left + 1) * CON_CELL_BYTES;
    auto* out = static_cast<uint8_t*>(buffer);
    for (int r = top; r <= bottom; ++r, out += width) std::memcpy(out, cell(left, r), width);
}

void con_restore_rect(int left, int top, int right, int bottom, const void* buffer) {
    ErrnoKeep keep;
    cs();
    if (!buffer || !rect_on_screen(left, top, right, bottom)) return;
    size_t width = static_cast<size_t>(right - left + 1) * CON_CELL_BYTES;
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (int r = top; r <= bottom; ++r, in += width) std::memcpy(cell(left, r), in, width);
    mark_rows(top, bottom);
}

/* Rows are copied in the order that reads every source row before it is
 * overwritten; memmove takes care of overlap inside a row. */
void con_move_rect(int left, int top, int right, int bottom, int new_left, int new_top) {
    ErrnoKeep keep;
    cs();
    int new_right = new_left + (right - left);
    int new_bottom = new_top + (bottom - top);
    if (!rect_on_screen(left, top, right, bottom) ||
        !rect_on_screen(new_left, new_top, new_right, new_bottom))
        return;
    size_t width = static_cast<size_t>(right - left + 1) * CON_CELL_BYTES;
    int rows = bottom - top + 1;
    // Moving rows 3 to 5 down by one copies 5 to 6, 4 to 5, then 3 to 4; the other order would
    // overwrite row 4 before it was read. Source cells outside the target keep their contents.
    if (new_top > top) {
        for (int i = rows - 1; i >= 0; --i) std::memmove(cell(new_left, new_top + i), cell(left, top + i), width);
    } else {
        for (int i = 0; i < rows; ++i) std::memmove(cell(new_left, new_top + i), cell(left, top + i), width);
    }
    mark_rows(new_top, new_bottom);
}

void con_set_cursor(int shape) {
    ErrnoKeep keep;
    if (shape < 0 || shape > 2) return;
    cs().cursor_shape = shape;
}

void con_delay(unsigned milliseconds) {
    ErrnoKeep keep;
    ConsoleState& s = cs();
    // Counted even when the back end has no delay hook, as in the headless one, where the call
    // returns at once.
    s.delay_total_ms += milliseconds;
    if (s.backend->delay) s.backend->delay(milliseconds);
}

void con_bell() {
    ErrnoKeep keep;
    cs();
    bell_now();
}

void con_keep_in_view(int top, int bottom) {
    ErrnoKeep keep;
    ConsoleState& s = cs();
    // Only records the wish; console_view_now applies it. A top of 0 stands for no rows kept.
    bool list_rows = top >= VIEW_LIST_TOP && top <= bottom && bottom <= VIEW_LIST_BOTTOM;
    s.keep_top = list_rows ? top : 0;
    s.keep_bottom = list_rows ? bottom : 0;
}

void con_scroll_view(int rows) {
    ErrnoKeep keep;
    ConsoleState& s = cs();
    console_view_now(s.view_cols, s.view_rows);  /* from the rows shown now, kept ones placed */
    // The lowest start that still fills the view: with the list area ending at row 24 and 10 rows
    // shown, 24 - 10 + 1 = 15. When the whole area is shown this equals VIEW_LIST_TOP and nothing
    // can scroll.
    int last_top = VIEW_LIST_BOTTOM - s.view_list_rows + 1;
    s.view_top = std::clamp(s.view_top + rows, VIEW_LIST_TOP, last_top);
    s.keep_top = 0;
    s.keep_bottom = 0;
}

void con_keep_column_in_view(int col) {
    ErrnoKeep keep;
    cs().keep_col = col >= 1 && col <= CON_COLS ? col : 0;
}

ConsoleView console_view_now(int cols, int rows) {
    ConsoleState& s = cs();
    ViewInput in{cols, rows, s.keep_top, s.keep_bottom, s.view_top, s.cursor_shape != 0, s.cur_x, s.keep_col};
    ConsoleView view = console_view(in);
    // A view that does not fit leaves the stored one alone, so con_scroll_view goes on from the
    // last size that worked.
    if (view.fits) {
        s.view_cols = cols;
        s.view_rows = rows;
        s.view_top = view.list_top;
        s.view_list_rows = view.list_rows;
    }
    return view;
}

void con_refresh() {
    ErrnoKeep keep;
    ConsoleState& s = cs();
    if (s.backend->refresh) s.backend->refresh();
}

/* ---- keyboard -------------------------------------------------------- */

int con_take_break() {
    ErrnoKeep keep;
    ConsoleState& s = cs();
    if (!s.backend->take_break || !s.backend->take_break()) return 0;
    // A scan code still owed belongs to a key typed before the break, so it goes too. Without a
    // break it is kept.
    s.pending_scan = -1;
    return 1;
}

void con_flush_typeahead() {
    ErrnoKeep keep;
    ConsoleState& s = cs();
    s.pending_scan = -1;
    if (s.backend->flush_typeahead) s.backend->flush_typeahead();
}

int con_get_key() {
    ErrnoKeep keep;
    ConsoleState& s = cs();
    // Second half of an extended key: one with scan code 59 gives 0 on the first call and 59 on
    // this one, without waiting or changing last_shift.
    if (s.pending_scan >= 0) {
        int scan = s.pending_scan;
        s.pending_scan = -1;
        return scan;
    }
    KeyPress k{};
    console_next_key(&k, true);
    s.last_shift = k.shift;
    if (k.ch == 0) {
        s.pending_scan = k.scan;
        return 0;
    }
    return k.ch;
}

int con_poll_key() {
    ErrnoKeep keep;
    ConsoleState& s = cs();
    // An owed scan code counts as the waiting keystroke, so the back end's queue is not touched.
    // Keys dropped here do not change last_shift.
    if (s.pending_scan >= 0) {
        s.pending_scan = -1;
        return 1;
    }
    KeyPress k{};
    return console_next_key(&k, false) ? 1 : 0;
}

KeyPress kbd_read_key() {
    ErrnoKeep keep;
    KeyPress k{};
    // Reads past pending_scan, so a scan code owed by con_get_key stays owed. This call also sets
    // up the state if needed, hence the direct use of console_state after it.
    console_next_key(&k, true);
    console_state.last_shift = k.shift;
    return k;
}

uint8_t kbd_shift_state() {
    ErrnoKeep keep;
    return cs().last_shift;
}

/* ---- inspection ------------------------------------------------------ */

const uint8_t* con_cells() { return cs().cells; }

uint8_t con_cell_char(int col, int row) {
    cs();
    // Off-screen positions give 0, which differs from a blanked cell's 0x20.
    if (col < 1 || col > CON_COLS || row < 1 || row > CON_ROWS) return 0;
    return cell(col, row)[0];
}

uint8_t con_cell_attr(int col, int row) {
    cs();
    if (col < 1 || col > CON_COLS || row < 1 || row > CON_ROWS) return 0;
    return cell(col, row)[1];
}

int con_cursor_shape() { return cs().cursor_shape; }
unsigned long con_bell_count() { return cs().bell_count; }
unsigned long con_delay_total_ms() { return cs().delay_total_ms; }
