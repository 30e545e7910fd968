// SPDX-License-Identifier: MIT
/* Internal state of the text console, shared by the cell-buffer code
 * (console_screen.cpp), line input and the two back ends.  The cells are
 * the truth; a back end only reads them (and the dirty rows) to render.
 * Invariants: the window lies inside the screen with left <= right and
 * top <= bottom; the cursor row is inside the window and its column is
 * inside it or exactly one past its right edge (a wrap still pending). */
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/console.h"
#include "platform/console/console_view.h"

/* What differs between the terminal and the headless console.  Every hook
 * may be null where the back end has nothing to do. */
struct ConsoleBackend {
    /* One keystroke; with wait false it returns false at once when none
     * waits, with wait true it always returns a key. */
    bool (*read_key)(KeyPress* out, bool wait);
    void (*refresh)();                   /* show changed cells now */
    void (*bell)();
    void (*delay)(unsigned milliseconds);
    void (*enter_mode)();                /* con_set_mode(3) */
    void (*plain_write)(const char* text);   /* text written before the full screen */
    void (*plain_clear)();
    /* Takes a waiting Ctrl+C / Ctrl+Break with the keys before it; false,
     * with every key kept, when none waits. */
    bool (*take_break)();
    void (*flush_typeahead)();           /* drops the keys typed so far */
};

/* The keys that stop a long operation: Ctrl+C, and Ctrl+Break as the
 * keyboard service reports it (character 0, scan code 0). */
inline bool key_is_break(const KeyPress& k) {
    return k.ch == 3 || (k.ch == 0 && k.scan == 0);
}

struct ConsoleState {
    uint8_t cells[CON_SCREEN_BYTES];
    bool dirty[CON_ROWS];            /* rows changed since the last render */
    int win_left, win_top, win_right, win_bottom;   /* screen coordinates, 1-based */
    int cur_x, cur_y;                /* screen coordinates, 1-based */
    uint8_t fg, bg;
    uint8_t start_attr;              /* colours found on the screen at start */
    int wrap_advance;
    int cursor_shape;
    unsigned long bell_count;
    unsigned long delay_total_ms;
    uint8_t last_shift;
    int pending_scan;                /* second half of an extended key, or -1 */
    /* What is left of the line typed last for con_scan_words, '\n' included:
     * line_rest[line_pos..line_len). */
    char line_rest[CON_COLS + 1];
    int line_pos, line_len;
    /* The list rows a short terminal keeps in view (con_keep_in_view; 0 =
     * none), the terminal's size at the last view, the first list row it
     * showed and how many. */
    int keep_top, keep_bottom;
    int keep_col;                    /* con_keep_column_in_view; 0 = none */
    int view_cols, view_rows;
    int view_top, view_list_rows;
    const ConsoleBackend* backend;
};

extern ConsoleState console_state;
extern const ConsoleBackend console_headless_backend;

/* Back to blank light grey on black, full window, cursor home, counters
 * zero, on the given back end. */
void console_reset(const ConsoleBackend* backend);

/* The part of the screen a terminal of cols x rows shows now (see
 * console_view.h), from the kept rows, the cursor and the view shown last,
 * which it becomes. */
ConsoleView console_view_now(int cols, int rows);

/* One keystroke from the back end (see ConsoleBackend::read_key). */
bool console_next_key(KeyPress* out, bool wait);

/* Writes n bytes at the cursor with the rules of con_write. */
void console_put(const char* text, size_t n);

/* Keeps errno as the caller left it for the life of the scope: every console
 * operation promises that. */
struct ErrnoKeep {
    int saved = errno;
    ~ErrnoKeep() { errno = saved; }
};
