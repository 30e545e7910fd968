// SPDX-License-Identifier: MIT
/* How the terminal back end shows a PC attribute byte on the terminal it
 * has: 16 colours, 8 colours with bold for the bright ones (with or without
 * a pair for every attribute), or monochrome with reverse video and bold.
 * Pure: the back end asks curses what the terminal can and hands it here,
 * so every fallback is tested without a terminal. */
#pragma once

#include <cstdint>

enum class ColourMode {
    monochrome,   /* no colours, or NO_COLOR */
    eight_short,  /* 8 colours, at most 64 pairs: pair 0 stays the terminal's own */
    eight,        /* 8 colours, a pair for each of the 64 combinations */
    sixteen,      /* 16 colours, a pair for each of the 128 combinations */
};

/* Colour numbers in the terminal's order (that of curses and ANSI). */
constexpr short TERM_BLACK = 0, TERM_RED = 1, TERM_GREEN = 2, TERM_YELLOW = 3, TERM_BLUE = 4,
                TERM_MAGENTA = 5, TERM_CYAN = 6, TERM_WHITE = 7;

/* One cell's look: the pair (0 is the terminal's own colours, used by
 * monochrome) with its colours, bold, reverse, and whether the character
 * is drawn at all (a blank where black on black has no pair of its own). */
struct CellLook {
    int pair;
    short fg, bg;
    bool bold, reverse, visible;
};

constexpr int COLOUR_PAIRS_USED = 129;  /* pair numbers 0 to 128 */

/* NO_COLOR set and not empty asks for monochrome. */
bool no_colour_asked(const char* no_color);
/* The mode of a terminal with colours, from its colour and pair counts. */
ColourMode colour_mode(int colours, int colour_pairs);
/* The look of the attribute byte (bits 0-3 text, 4-6 background; the blink
 * bit is not shown). */
CellLook cell_look(uint8_t attr, ColourMode mode);
