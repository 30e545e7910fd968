// SPDX-License-Identifier: MIT
/* The intro and help screens: their line tables (the first seven lines of
 * both are the block-letter logo with its texts, then one blank line) and
 * the routines that show them.  The help screen saves the whole screen and
 * puts it back byte for byte; neither screen touches the cursor shape.
 * CP437 bytes: 0xDF upper half block, 0x11 0xC4 0xD9 the Enter arrow, 0xCD
 * double rule, 0x18-0x1B arrows, 0xF4 0xF5 the halves of a tall bracket. */
#include <iterator>

#include "demo/demo.h"
#include "platform/key_codes.h"

namespace {

/* Six logo rows drawn between columns 7 and 47; the fifth row's last letter
 * ends on column 47, so the file extension follows it directly. */
#define OSTREL_LOGO \
    "       \xDF\xDF\xDF\xDF\xDF           \xDF\xDF                  \xDF\xDF", \
    "      \xDF\xDF   \xDF\xDF   \xDF\xDF\xDF\xDF  \xDF\xDF\xDF\xDF\xDF  \xDF\xDF \xDF\xDF   \xDF\xDF\xDF   \xDF\xDF", \
    "      \xDF\xDF   \xDF\xDF  \xDF\xDF\xDF     \xDF\xDF    \xDF\xDF\xDF    \xDF\xDF\xDF\xDF\xDF  \xDF\xDF     Library Exercise & Demo", \
    "      \xDF\xDF   \xDF\xDF    \xDF\xDF\xDF   \xDF\xDF    \xDF\xDF     \xDF\xDF     \xDF\xDF", \
    "       \xDF\xDF\xDF\xDF\xDF   \xDF\xDF\xDF\xDF     \xDF\xDF\xDF  \xDF\xDF      \xDF\xDF\xDF\xDF   \xDF\xDF\xDF.LIB v1.0, Beta A", \
    "      \xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF", \
    " "

constexpr const char* INTRO_LINES[] = {
    OSTREL_LOGO,
    "                           Press \x11\xC4\xD9 to continue",
    "                           \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD",
};

constexpr const char* HELP_LINES[] = {
    OSTREL_LOGO,
    "                                 =  H E L P  =",
    "   [Esc] ......... Press the Esc key to exit program; Press 'C' to exit at",
    "                   current directory, or 'O' to exit to startup (original)",
    "                   directory.",
    "   Log drive ..... Press 'L' to log on to drive. Use \x18\x19 to select & press \x11\xC4\xD9",
    "   Scan drive .... Press 'S' to scan & build directory tree for current drive.",
    "   Tree .......... Press 'T' to display directory tree of current drive.",
    "   Dir ........... Press 'D' to display directory list of current path.",
    "   Write log ..... Press 'W' to write directory tree log of current drive.",
    "   Read log ...... Press 'R' to read directory tree log of current drive.",
    "   Print list .... Press 'P' to print directory/tree of current path/drive.",
    "   Help .......... Press 'H' or '?' to see this help screen, 'N' for host path.",
    "   Delete/Insert . Press to delete or Insert directory/filename into list",
    "                       \xF4   [\x18]    [Home] [Page Up] \xF4",
    "   Use the cursor keys \xF5[\x1B][\x19][\x1A] [End ] [Page Dn] \xF5 to move about display.",
    " Press Alt+? where ? = 0-9 & A-Z to search directory/tree list by first letter.",
    "                      Press Esc to exit this help screen",
};

#undef OSTREL_LOGO

static_assert(sizeof INTRO_LINES / sizeof INTRO_LINES[0] == 9, "nine intro lines");
static_assert(sizeof HELP_LINES / sizeof HELP_LINES[0] == 24, "24 help lines");

constexpr int INTRO_TOP = 9;
constexpr int HELP_TOP = 2;

template <size_t N>
void write_screen_lines(const char* const (&lines)[N], int top) {
    int row = top;
    for (const char* line : lines) {
        con_goto(1, row++);
        con_printf("%s", line);
    }
}

constexpr int SCROLL_UP = EXTENDED_KEY + SCAN_UP;
constexpr int SCROLL_DOWN = EXTENDED_KEY + SCAN_DOWN;
constexpr int PAN_RIGHT = EXTENDED_KEY + SCAN_RIGHT;
constexpr int PAN_LEFT = EXTENDED_KEY + SCAN_LEFT;

/* Reads keys until one is the code given; Up and Down move the rows a
 * terminal too short for the screen shows, Right and Left show the right
 * and the left end of the rows on one too narrow, every other key is
 * ignored.  The columns start at the left again afterwards. */
void wait_scrolling(int code) {
    for (int key = read_whole_key(); key != code; key = read_whole_key()) {
        if (key == SCROLL_UP) con_scroll_view(-1);
        if (key == SCROLL_DOWN) con_scroll_view(1);
        if (key == PAN_RIGHT) con_keep_column_in_view(CON_COLS);
        if (key == PAN_LEFT) con_keep_column_in_view(0);
    }
    con_keep_column_in_view(0);
}

}  // namespace

void show_intro() {
    con_set_fg(FG_INTRO);
    write_screen_lines(INTRO_LINES, INTRO_TOP);
    con_keep_in_view(INTRO_TOP, INTRO_TOP + static_cast<int>(std::size(INTRO_LINES)) - 1);
    wait_scrolling(13);
    clear_list_area();
    con_set_fg(FG_LIST);
}

void show_help() {
    uint8_t screen_copy[CON_SCREEN_BYTES];
    con_save_rect(1, 1, CON_COLS, CON_ROWS, screen_copy);
    con_set_bg(BG_PANEL);
    con_set_fg(FG_PANEL);
    con_clear();
    write_screen_lines(HELP_LINES, HELP_TOP);
    con_keep_in_view(LIST_TOP, LIST_BOTTOM);  /* from its top */
    wait_scrolling(27);
    standard_colours();
    con_restore_rect(1, 1, CON_COLS, CON_ROWS, screen_copy);
}
