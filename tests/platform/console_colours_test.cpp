// SPDX-License-Identifier: MIT
/* The colour fallbacks of the terminal back end: which mode a terminal's
 * colour and pair counts give, NO_COLOR, and the look of the screen's own
 * attributes (and the corner cases: bright text, the blink bit, black on
 * black) in each mode. */
#include <gtest/gtest.h>

#include "platform/console/console_colours.h"

namespace {

TEST(ConsoleColours, ModeFromTheTerminalsCounts) {
    struct Case {
        int colours, pairs;
        ColourMode want;
    };
    const Case cases[] = {
        {256, 65536, ColourMode::sixteen},  // xterm-256color, tmux-256color
        {16, 256, ColourMode::sixteen},
        {16, 129, ColourMode::sixteen},
        {16, 128, ColourMode::eight},       // one pair short of 16 x 8 + pair 0
        {8, 256, ColourMode::eight},
        {8, 65, ColourMode::eight},
        {8, 64, ColourMode::eight_short},   // screen, linux: 8 colours, 64 pairs
        {88, 64, ColourMode::eight_short},
        {8, 8, ColourMode::eight_short},
    };
    for (const Case& c : cases)
        EXPECT_EQ(colour_mode(c.colours, c.pairs), c.want) << c.colours << " colours, " << c.pairs << " pairs";
}

TEST(ConsoleColours, NoColourAskedOnlyByAValue) {
    EXPECT_FALSE(no_colour_asked(nullptr));
    EXPECT_FALSE(no_colour_asked(""));
    EXPECT_TRUE(no_colour_asked("1"));
    EXPECT_TRUE(no_colour_asked("0"));  // any value counts, even 0
}

constexpr ColourMode MONO = ColourMode::monochrome;
constexpr ColourMode SHORT = ColourMode::eight_short;
constexpr ColourMode EIGHT = ColourMode::eight;
constexpr ColourMode SIXTEEN = ColourMode::sixteen;

TEST(ConsoleColours, LookOfEachAttributeInEachMode) {
    struct Case {
        uint8_t attr;
        ColourMode mode;
        CellLook want;
    };
    const Case cases[] = {
        // yellow on blue: the list area
        {0x1E, SIXTEEN, {1 + 16 + 14, TERM_YELLOW + 8, TERM_BLUE, false, false, true}},
        {0x1E, EIGHT, {1 + 8 + 6, TERM_YELLOW, TERM_BLUE, true, false, true}},
        {0x1E, SHORT, {8 + 6, TERM_YELLOW, TERM_BLUE, true, false, true}},
        {0x1E, MONO, {0, TERM_WHITE, TERM_BLACK, true, true, true}},
        // white on magenta: the path and message lines
        {0x5F, SIXTEEN, {1 + 80 + 15, TERM_WHITE + 8, TERM_MAGENTA, false, false, true}},
        {0x5F, SHORT, {40 + 7, TERM_WHITE, TERM_MAGENTA, true, false, true}},
        // yellow on black: the highlighted row
        {0x0E, SIXTEEN, {1 + 14, TERM_YELLOW + 8, TERM_BLACK, false, false, true}},
        {0x0E, EIGHT, {1 + 6, TERM_YELLOW, TERM_BLACK, true, false, true}},
        {0x0E, MONO, {0, TERM_WHITE, TERM_BLACK, true, false, true}},
        // blue on grey: the menu bar and help; red: error lines
        {0x71, EIGHT, {1 + 56 + 1, TERM_BLUE, TERM_WHITE, false, false, true}},
        {0x71, MONO, {0, TERM_WHITE, TERM_BLACK, false, true, true}},
        {0x4F, SHORT, {32 + 7, TERM_WHITE, TERM_RED, true, false, true}},
        // grey on black: the terminal's own look
        {0x07, SIXTEEN, {1 + 7, TERM_WHITE, TERM_BLACK, false, false, true}},
        {0x07, SHORT, {7, TERM_WHITE, TERM_BLACK, false, false, true}},
        {0x07, MONO, {0, TERM_WHITE, TERM_BLACK, false, false, true}},
        // the blink bit is not shown: as 0x1E
        {0x9E, EIGHT, {1 + 8 + 6, TERM_YELLOW, TERM_BLUE, true, false, true}},
        {0x9E, MONO, {0, TERM_WHITE, TERM_BLACK, true, true, true}},
        // black on black: its own pair where there is one, else a blank
        {0x00, SIXTEEN, {1, TERM_BLACK, TERM_BLACK, false, false, true}},
        {0x00, EIGHT, {1, TERM_BLACK, TERM_BLACK, false, false, true}},
        {0x00, SHORT, {7, TERM_WHITE, TERM_BLACK, false, false, false}},
        {0x08, SHORT, {7, TERM_WHITE, TERM_BLACK, false, false, false}},  // dark grey is black made bold
        {0x08, SIXTEEN, {1 + 8, TERM_BLACK + 8, TERM_BLACK, false, false, true}},
        {0x00, MONO, {0, TERM_WHITE, TERM_BLACK, false, false, true}},
        // the last pair of each mode
        {0x7F, SIXTEEN, {128, TERM_WHITE + 8, TERM_WHITE, false, false, true}},
        {0x7F, EIGHT, {64, TERM_WHITE, TERM_WHITE, true, false, true}},
        {0x7F, SHORT, {63, TERM_WHITE, TERM_WHITE, true, false, true}},
    };
    for (const Case& c : cases) {
        CellLook got = cell_look(c.attr, c.mode);
        SCOPED_TRACE(testing::Message() << "attr 0x" << std::hex << int{c.attr} << " mode " << std::dec
                                        << static_cast<int>(c.mode));
        EXPECT_EQ(got.pair, c.want.pair);
        if (c.mode != MONO) {  // monochrome uses pair 0: its colours are the terminal's
            EXPECT_EQ(got.fg, c.want.fg);
            EXPECT_EQ(got.bg, c.want.bg);
        }
        EXPECT_EQ(got.bold, c.want.bold);
        EXPECT_EQ(got.reverse, c.want.reverse);
        EXPECT_EQ(got.visible, c.want.visible);
    }
}

/* Every attribute gets a pair inside the range the back end keeps, and no
 * two attributes that look different share one. */
TEST(ConsoleColours, PairsStayInRangeAndAreNotShared) {
    for (ColourMode mode : {SHORT, EIGHT, SIXTEEN}) {
        CellLook by_pair[COLOUR_PAIRS_USED] = {};
        bool used[COLOUR_PAIRS_USED] = {};
        for (int attr = 0; attr < 0x80; ++attr) {
            CellLook look = cell_look(static_cast<uint8_t>(attr), mode);
            ASSERT_GE(look.pair, 1) << attr << ": pair 0 is the terminal's own";
            ASSERT_LT(look.pair, COLOUR_PAIRS_USED) << attr;
            if (used[look.pair]) {
                EXPECT_EQ(by_pair[look.pair].fg, look.fg) << "attr " << attr;
                EXPECT_EQ(by_pair[look.pair].bg, look.bg) << "attr " << attr;
            }
            used[look.pair] = true;
            by_pair[look.pair] = look;
        }
    }
}

}  // namespace
