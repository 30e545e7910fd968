// SPDX-License-Identifier: MIT
/* The console's back ends and what tests read of it: opening the terminal
 * or the headless console, closing it, the headless key script and the
 * inspection of the cells.  Only the program entry (demo/main.cpp), tools
 * and tests include this; the program's own drawing and key reading use
 * the services of console.h. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/console.h"

/* Terminal back end on stdin/stdout; false with the reason in *why when they
 * are not a terminal or the terminal cannot be driven (TERM unset, unknown
 * or unable to place the cursor); nothing is written to it then.
 * Until con_set_mode(3) output goes to the normal screen as plain text; the
 * normal screen is never cleared. */
bool con_open_terminal(const char** why = nullptr);
/* Restores the terminal completely; safe to call more than once. */
void con_close();
/* Why the terminal back end stopped serving the program before it ended:
 * the user left at the too-small notice (Esc, q, Ctrl+C), or the full
 * screen could not be started after all.  The terminal is put back at once;
 * from then on nothing is drawn or written to it and every key read is one
 * of ENDING_KEYS (key_codes.h), so the program leaves through its own exit
 * prompt back to main(), which reports the stop. */
enum class ConsoleStop { none, quit, failed };
ConsoleStop con_stopped();

/* Headless back end: no terminal; keys come from the script below. */
void con_open_headless();
/* Queue keys for the headless console. */
void con_script_key(uint8_t ch, uint8_t scan, uint8_t shift = 0);
void con_script_text(const char* text);               /* plain characters, '\r' = Enter */
void con_script_bytes(const char* bytes, size_t n);   /* terminal bytes through the decoder */
/* A key typed ahead, before the program asks for it: con_flush_typeahead
 * drops those that lead the script (the other scripted keys are typed just
 * when the program waits for them). */
void con_script_typeahead(uint8_t ch, uint8_t scan, uint8_t shift = 0);
size_t con_script_pending();
/* Keys handed out after the script ran dry (Enter, 'a', Esc, Esc, ...); the
 * headless console aborts the process after 10,000 of them. */
unsigned long con_script_overrun();

/* Inspection (both back ends keep the cell buffer). */
const uint8_t* con_cells();                 /* CON_SCREEN_BYTES bytes, row by row */
uint8_t con_cell_char(int col, int row);
uint8_t con_cell_attr(int col, int row);
int con_cursor_shape();
unsigned long con_bell_count();
unsigned long con_delay_total_ms();
