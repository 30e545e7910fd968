// SPDX-License-Identifier: MIT
/* Line input for the name prompts: words read the way scanf's "%Ns" reads
 * them from a line-buffered keyboard.  A line is typed with echo at the
 * cursor and Backspace editing, ends with Enter and then feeds the words;
 * what a call leaves of it stays for the next call until con_flush_line.
 * The echo never leaves the cursor's row, a line holds at most 79 bytes,
 * and nothing is stored into the caller's words when the user cancels. */
#include <string>
#include <vector>

#include "platform/console/console_state.h"

namespace {

constexpr int LINE_MAX_BYTES = CON_COLS - 1;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool is_printable(const KeyPress& k) { return k.ch >= 0x20 && k.ch != 0x7F; }

bool is_cancel(const KeyPress& k) { return k.ch == 27 || k.ch == 3; }

/* Types one line into the line buffer; false when cancelled.  `echoed`
 * says whether this call has shown text already: a continuation line then
 * starts one blank after it, on the same row. */
bool type_line(bool* echoed) {
    ConsoleState& s = console_state;
    if (*echoed) console_put(" ", 1);
    struct Spot {
        int x, y;
    };
    Spot spots[LINE_MAX_BYTES];  // where each echoed byte went, for Backspace
    int len = 0;
    for (;;) {
        KeyPress k{};
        console_next_key(&k, true);
        s.last_shift = k.shift;
        if (is_cancel(k)) return false;
        if (k.ch == 13) break;
        if (k.ch == 8) {
            if (len == 0) continue;
            --len;
            s.cur_x = spots[len].x;
            s.cur_y = spots[len].y;
            console_put(" ", 1);
            s.cur_x = spots[len].x;
            s.cur_y = spots[len].y;
            continue;
        }
        if (!is_printable(k) || len == LINE_MAX_BYTES) continue;
        spots[len] = Spot{s.cur_x, s.cur_y};
        s.line_rest[len++] = static_cast<char>(k.ch);
        char c = static_cast<char>(k.ch);
        console_put(&c, 1);
        *echoed = true;
    }
    s.line_rest[len++] = '\n';
    s.line_pos = 0;
    s.line_len = len;
    return true;
}

/* The next byte of typed input, typing a new line when the last is used
 * up; false when the user cancelled. */
bool peek_byte(bool* echoed, char* out) {
    ConsoleState& s = console_state;
    if (s.line_pos >= s.line_len && !type_line(echoed)) {
        s.line_pos = s.line_len = 0;
        return false;
    }
    *out = s.line_rest[s.line_pos];
    return true;
}

}  // namespace

int con_scan_words(char* const words[], const int widths[], int count) {
    ErrnoKeep keep;
    ConsoleState& s = console_state;
    std::vector<std::string> got(count > 0 ? static_cast<size_t>(count) : 0);
    bool echoed = false;
    char c = 0;
    for (int i = 0; i < count; ++i) {
        for (;;) {  // blanks and line ends before a word
            if (!peek_byte(&echoed, &c)) return -1;
            if (!is_blank(c)) break;
            ++s.line_pos;
        }
        size_t width = widths[i] > 0 ? static_cast<size_t>(widths[i]) : 1;
        while (got[i].size() < width && s.line_pos < s.line_len && !is_blank(s.line_rest[s.line_pos]))
            got[i] += s.line_rest[s.line_pos++];
    }
    for (int i = 0; i < count; ++i) {
        got[i].copy(words[i], got[i].size());
        words[i][got[i].size()] = '\0';
    }
    return count;
}

void con_flush_line() {
    ErrnoKeep keep;
    console_state.line_pos = console_state.line_len = 0;
}
