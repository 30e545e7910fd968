// SPDX-License-Identifier: MIT
/* A small full-screen check of the terminal console: a blue screen with a
 * box of double and single box-drawing characters in several colours,
 * then one line per key read with its character code, scan code and shift
 * state.  Esc leaves the screen, writes a last line on the normal screen
 * and ends; the end-to-end console test drives it in tmux. */
#include <cstdio>

#include "platform/console.h"
#include "platform/console_backends.h"

namespace {

/* One box: corners and edges as CP437 bytes, in one colour pair. */
struct Box {
    int left, top, right, bottom;
    uint8_t tl, h, tr, v, bl, br;
    int fg, bg;
};

const Box BOXES[] = {
    {3, 2, 50, 12, 0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC, 14, 1},   // double, yellow on blue
    {8, 4, 30, 9, 0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9, 15, 4},    // single, white on red
    {33, 5, 46, 10, 0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9, 10, 0},  // single, bright green on black
};

void put(int col, int row, uint8_t ch) {
    char text[2] = {static_cast<char>(ch), 0};
    con_goto(col, row);
    con_write(text);
}

void draw_box(const Box& b) {
    con_set_fg(b.fg);
    con_set_bg(b.bg);
    for (int c = b.left + 1; c < b.right; ++c) {
        put(c, b.top, b.h);
        put(c, b.bottom, b.h);
    }
    for (int r = b.top + 1; r < b.bottom; ++r) {
        put(b.left, r, b.v);
        put(b.right, r, b.v);
        for (int c = b.left + 1; c < b.right; ++c) put(c, r, ' ');
    }
    put(b.left, b.top, b.tl);
    put(b.right, b.top, b.tr);
    put(b.left, b.bottom, b.bl);
    put(b.right, b.bottom, b.br);
}

}  // namespace

int main() {
    const char* why = nullptr;
    if (!con_open_terminal(&why)) {
        std::fprintf(stderr, "console_check: %s\n", why);
        return 1;
    }
    con_set_mode(3);
    con_set_cursor(0);
    con_set_bg(1);
    con_clear();
    for (const Box& b : BOXES) draw_box(b);
    con_set_bg(4);
    con_set_fg(15);
    con_goto(10, 6);
    con_write(" red \x11\xC4\xD9 ");
    con_set_bg(1);
    con_set_fg(14);
    con_goto(3, 14);
    con_write("Press keys; Esc quits");
    con_window(3, 16, 78, 24);
    con_set_fg(15);
    for (;;) {
        KeyPress k = kbd_read_key();
        uint8_t shift = kbd_shift_state();
        if (k.ch == 27 && !(shift & KBD_ALT)) break;
        con_printf("key ch=%d scan=%d shift=%d\r\n", k.ch, k.scan, shift);
    }
    con_window(1, 1, 80, 25);
    con_leave_screen();
    con_set_bg(0);
    con_set_fg(7);
    con_write("console check done\r\n");
    con_close();
    return 0;
}
