// SPDX-License-Identifier: MIT
/* The colour fallbacks of the terminal back end (see console_colours.h). */
#include "platform/console/console_colours.h"

namespace {

/* PC colour order (black blue green cyan red magenta brown grey) against
 * the terminal's (black red green yellow blue magenta cyan white). */
constexpr short PC_TO_TERM[8] = {TERM_BLACK, TERM_BLUE, TERM_GREEN, TERM_CYAN,
                                 TERM_RED, TERM_MAGENTA, TERM_YELLOW, TERM_WHITE};

}  // namespace

bool no_colour_asked(const char* no_color) { return no_color != nullptr && *no_color != '\0'; }

ColourMode colour_mode(int colours, int colour_pairs) {
    if (colours >= 16 && colour_pairs > 128) return ColourMode::sixteen;
    if (colour_pairs > 64) return ColourMode::eight;
    return ColourMode::eight_short;
}

CellLook cell_look(uint8_t attr, ColourMode mode) {
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    bool bright = fg >= 8;
    if (mode == ColourMode::monochrome) return CellLook{0, TERM_WHITE, TERM_BLACK, bright, bg != 0, true};
    CellLook look{0, PC_TO_TERM[fg & 7], PC_TO_TERM[bg], false, false, true};
    switch (mode) {
    case ColourMode::sixteen:
        if (bright) look.fg = static_cast<short>(look.fg + 8);
        look.pair = 1 + bg * 16 + fg;
        break;
    case ColourMode::eight:
        look.bold = bright;
        look.pair = 1 + bg * 8 + (fg & 7);
        break;
    default:
        look.bold = bright;
        look.pair = bg * 8 + (fg & 7);
        if (look.pair == 0) {  // black on black: grey on black, no glyph
            look = CellLook{7, TERM_WHITE, TERM_BLACK, false, false, false};
        }
        break;
    }
    return look;
}
