// SPDX-License-Identifier: MIT
/* Text console and keyboard of the emulated PC: an 80x25 screen of cells
 * (CP437 character byte, PC colour attribute byte), a settable window, the
 * cursor, colours, rectangle save/restore/move, the bell and the keyboard
 * with character code, scan code and shift state.
 *
 * The cell buffer is the truth; a back end renders it.  Two back ends exist:
 * the terminal (ncursesw, console_terminal.cpp) and the headless one driven
 * by a key script (console_headless.cpp) that tests read cells from.
 * Opening and closing a back end, the key script and the inspection of the
 * cells are in console_backends.h (the program entry and tests).
 * Every operation leaves errno as it found it. */
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int CON_COLS = 80;
constexpr int CON_ROWS = 25;
constexpr int CON_CELL_BYTES = 2;                      /* character, attribute */
constexpr int CON_SCREEN_BYTES = CON_COLS * CON_ROWS * CON_CELL_BYTES;

/* Shift-state bits as the keyboard service reports them. */
constexpr uint8_t KBD_SHIFT_RIGHT = 0x01;
constexpr uint8_t KBD_SHIFT_LEFT = 0x02;
constexpr uint8_t KBD_CTRL = 0x04;
constexpr uint8_t KBD_ALT = 0x08;

/* One keystroke: character code (0 for extended keys), scan code, and the
 * shift state that was in force when it was typed. */
struct KeyPress {
    uint8_t ch;
    uint8_t scan;
    uint8_t shift;
};

/* ---- screen ---------------------------------------------------------- */
void con_set_mode(int mode);
void con_set_wrap_advance(int on);
void con_window(int left, int top, int right, int bottom);
void con_clear();
void con_clear_eol();
void con_goto(int col, int row);
int con_where_x();
int con_where_y();
void con_set_fg(int colour);
void con_set_bg(int colour);
void con_write(const char* text);
void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void con_save_rect(int left, int top, int right, int bottom, void* buffer);
void con_restore_rect(int left, int top, int right, int bottom, const void* buffer);
void con_move_rect(int left, int top, int right, int bottom, int new_left, int new_top);
void con_set_cursor(int shape); /* 0 none, 1 solid block, 2 underline */
void con_delay(unsigned milliseconds);
void con_bell();
/* A terminal too short for the whole screen shows rows 1 (from 24 rows
 * on), 2 and 25 and as many rows of the list area (3 to 24) as fit.  These
 * keep rows top to bottom of the list area in view (the highlight's row,
 * or the rows of a screen such as the intro; the top ones when they do not
 * all fit), moving the rows shown as little as they can; a range outside
 * the list area keeps none, and the rows shown stay where they are. */
void con_keep_in_view(int top, int bottom);
/* Moves the list rows shown by rows (down the screen when positive), as far
 * as the list area goes, and keeps no rows in view from then on: a screen
 * taller than the terminal is read this way. */
void con_scroll_view(int rows);
/* Keeps the columns up to col in view on a terminal narrower than the
 * screen while the cursor is hidden, as the cursor of a prompt does by
 * itself: for a line that waits without a cursor (an error line, the
 * critical-error question), or to read the right end of a screen; 0 lets
 * go. */
void con_keep_column_in_view(int col);

/* Shows the cells on the terminal now.  The console does so by itself
 * before every key wait, bell and delay and at every clear to the end of a
 * row; a long operation calls it where the screen changed otherwise. */
void con_refresh();

/* Back to the normal terminal screen (used before the farewell line); the
 * following output is plain text that stays after the program ends. */
void con_leave_screen();

/* ---- keyboard -------------------------------------------------------- */
/* Waits; a character code, or 0 and then the scan code on the next call. */
int con_get_key();
/* 1 when a keystroke was waiting (it is taken and dropped), 0 at once when
 * none waits. */
int con_poll_key();
/* Waits; one whole keystroke. */
KeyPress kbd_read_key();
/* 1 when Ctrl+C or Ctrl+Break has been typed: that key is taken together
 * with every key typed before it, and the keys typed after it stay.  0 at
 * once otherwise, every waiting key kept.  For long operations that the
 * user may stop. */
int con_take_break();
/* Drops every keystroke typed so far, so that a prompt shown now is
 * answered only by keys typed after it appeared. */
void con_flush_typeahead();
/* Shift state of the keystroke read last (bit 3: Alt). */
uint8_t kbd_shift_state();

/* ---- line input (the Ins prompts) -------------------------------------
 * Reads whitespace-separated words as scanf("%Ns%Ms...") does: leading
 * blanks and line ends are skipped, a word ends at a blank or a line end, at
 * most widths[i] bytes go into words[i] (which holds widths[i] + 1 bytes) and
 * the rest of a longer word is left for the next field.  Input is typed line
 * by line with echo at the cursor in the current colours and Backspace
 * editing; a line with too few words continues on the next line.
 * Returns the number of words stored, or -1 when the user cancelled with Esc
 * or Ctrl+C (nothing is stored then). */
int con_scan_words(char* const words[], const int widths[], int count);
/* Drops what is left of the typed line, as fflush(stdin) did. */
void con_flush_line();
