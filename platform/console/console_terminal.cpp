// SPDX-License-Identifier: MIT
/* Terminal back end of the console: plain UTF-8 text on the normal screen
 * until con_set_mode(3), then ncursesw on the alternate screen drawing the
 * shared cells (only those changed since the last render), keys read from
 * fd 0 by this file and decoded by key_decode.cpp.  The terminal is put
 * back on every way out: con_close, exit, terminating and crash signals.
 * A terminal smaller than 80x25 shows a window onto the screen (see
 * console_view.h); one below the smallest window shows a notice that drops
 * keys until it has grown again, except Esc, q and Ctrl+C, which stop the console (see
 * con_stopped: the terminal is put back at once and the program, fed the
 * keys that end every prompt, returns to main, which ends with exit code 1);
 * a larger one shows the screen at its top left.  Ctrl+L repaints
 * everything; NO_COLOR draws without colours.  Text written before the full
 * screen is plain text on the normal screen, which is never cleared. */
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/console_backends.h"
#include "platform/console/console_colours.h"
#include "platform/console/console_state.h"
#include "platform/cp437.h"
#include "platform/fatal_signals.h"
#include "platform/key_codes.h"
#include "platform/console/key_decode.h"
#include "platform/console/terminal_type.h"

namespace {

constexpr size_t INPUT_BYTES = 4096;
constexpr unsigned long EOF_KEY_LIMIT = 10000;
constexpr uint8_t CTRL_C = 3;
constexpr uint8_t CTRL_L = 12;
constexpr uint8_t ESC = 27;

struct TerminalState {
    bool open = false;
    bool atexit_done = false;
    SCREEN* screen = nullptr;
    termios saved{};                 /* the terminal as we found it */
    bool have_saved = false;
    uint8_t shown[CON_SCREEN_BYTES]; /* what the curses screen holds */
    bool shown_valid = false;
    bool too_small = false;
    ConsoleView view{};              /* the part of the screen shown last */
    bool marked[CON_ROWS] = {};      /* rows whose last column shown holds the mark */
    bool plain_line_open = false;    /* plain text written since the last line end */
    int last_curs = -1;
    ColourMode colours = ColourMode::monochrome;
    bool pair_ready[COLOUR_PAIRS_USED] = {};
    uint8_t input[INPUT_BYTES];
    size_t input_len = 0;
    long long first_byte_ms = 0;     /* when input[0] arrived */
    long long last_read_ms = 0;
    bool input_ended = false;
    unsigned long eof_keys = 0;
    ConsoleStop stop = ConsoleStop::none;
};

TerminalState term;

/* Written by signal handlers, read by both sides. */
volatile sig_atomic_t curses_on = 0;
volatile sig_atomic_t termios_changed = 0;
volatile sig_atomic_t resized = 0;
char reset_bytes[512];   /* pre-computed: leaves the full screen from a signal handler */
volatile sig_atomic_t reset_len = 0;

long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

/* Async-signal-safe: only write(2) and tcsetattr(3). */
void restore_from_signal() {
    if (curses_on && reset_len > 0) write_all(STDOUT_FILENO, reset_bytes, static_cast<size_t>(reset_len));
    if (termios_changed) tcsetattr(STDIN_FILENO, TCSANOW, &term.saved);
}

void on_winch(int) { resized = 1; }

void install_handlers() {
    fatal_signals_hook(restore_from_signal);
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_winch;
    sa.sa_flags = 0;  // no SA_RESTART: poll must wake up to redraw
    sigaction(SIGWINCH, &sa, nullptr);
}

void append_cap(std::string& out, const char* name) {
    char* cap = tigetstr(const_cast<char*>(name));
    if (cap && cap != reinterpret_cast<char*>(-1)) out += cap;
}

/* Everything that puts the terminal back once curses has changed it. */
void prepare_reset_bytes() {
    std::string s;
    append_cap(s, "sgr0");
    append_cap(s, "cnorm");
    append_cap(s, "rmkx");
    append_cap(s, "rmcup");
    if (s.size() >= sizeof reset_bytes) s.resize(0);
    std::memcpy(reset_bytes, s.data(), s.size());
    reset_len = static_cast<sig_atomic_t>(s.size());
}

/* No echo, no line editing, no signals from Ctrl+C/Ctrl+Z, no Ctrl+S flow
 * control: every key reaches the program. */
void set_raw_termios() {
    termios t{};
    if (tcgetattr(STDIN_FILENO, &t) != 0) return;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    t.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | ICRNL | INLCR | IGNCR | BRKINT));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    termios_changed = 1;
}

void restore_termios() {
    if (term.have_saved && termios_changed) tcsetattr(STDIN_FILENO, TCSANOW, &term.saved);
    termios_changed = 0;
}

/* ---- colours ---------------------------------------------------------- */

static_assert(COLOR_BLACK == TERM_BLACK && COLOR_RED == TERM_RED && COLOR_GREEN == TERM_GREEN &&
                  COLOR_YELLOW == TERM_YELLOW && COLOR_BLUE == TERM_BLUE && COLOR_MAGENTA == TERM_MAGENTA &&
                  COLOR_CYAN == TERM_CYAN && COLOR_WHITE == TERM_WHITE,
              "curses numbers its colours in the terminal's order");

void setup_colours() {
    term.colours = ColourMode::monochrome;
    if (!has_colors() || no_colour_asked(std::getenv("NO_COLOR"))) return;
    start_color();
    term.colours = colour_mode(COLORS, COLOR_PAIRS);
    std::memset(term.pair_ready, 0, sizeof term.pair_ready);
}

/* The curses attribute and pair number for a PC attribute byte, the pair
 * defined on first use; false when the cell must be drawn as a blank. */
bool pc_colour(uint8_t attr, attr_t* a, short* pair) {
    CellLook look = cell_look(attr, term.colours);
    *a = A_NORMAL;
    if (look.bold) *a |= A_BOLD;
    if (look.reverse) *a |= A_REVERSE;
    *pair = static_cast<short>(look.pair);
    if (term.colours != ColourMode::monochrome && !term.pair_ready[look.pair]) {
        init_pair(*pair, look.fg, look.bg);
        term.pair_ready[look.pair] = true;
    }
    return look.visible;
}

/* ---- drawing ---------------------------------------------------------- */

/* Drawn over the last column shown of a row that goes on past it. */
constexpr uint8_t ROW_GOES_ON = 0xAF;  /* the code page's double angle: >> */

void draw_cell(int col, int row, const uint8_t* c) {
    attr_t a = 0;
    short pair = 0;
    bool visible = pc_colour(c[1], &a, &pair);
    wchar_t wch[2] = {static_cast<wchar_t>(visible ? cp437_to_unicode(c[0]) : U' '), 0};
    cchar_t cc{};
    setcchar(&cc, wch, a, pair, nullptr);
    mvadd_wch(row - 1, col - 1, &cc);
}

/* Greedy word wrap of a text into lines of at most width characters (a
 * word longer than that is cut by the caller's drawing). */
std::vector<std::string> wrap_words(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

/* The notice, centred; the longest wording that fits the terminal. */
void draw_too_small() {
    erase();
    int width = COLS > 0 ? COLS : 1;
    char size[64];
    std::snprintf(size, sizeof size, "need %dx%d, now %dx%d.", VIEW_MIN_COLS, VIEW_MIN_ROWS, COLS, LINES);
    const std::string quits = "Esc or q quits.";
    const std::string texts[][2] = {
        {std::string("Terminal too small: ") + size, quits},
        {size, quits},
        {size, ""},
        {"60x12!", ""},
    };
    std::vector<std::string> lines;
    for (const auto& t : texts) {
        lines = wrap_words(t[0], width);
        for (const std::string& line : wrap_words(t[1], width)) lines.push_back(line);
        if (static_cast<int>(lines.size()) <= LINES) break;
    }
    int rows = static_cast<int>(lines.size());
    int top = LINES > rows ? (LINES - rows) / 2 : 0;
    for (int i = 0; i < rows && top + i < LINES; ++i) {
        int len = static_cast<int>(lines[i].size());
        if (len > width) len = width;
        mvaddnstr(top + i, (width - len) / 2, lines[i].c_str(), len);
    }
    curs_set(0);
    term.last_curs = 0;
    refresh();
}

/* The cells of a screen row past the last column shown hold more than
 * blanks. */
bool row_goes_on(int row, int last_col) {
    const uint8_t* cells = console_state.cells + (row - 1) * CON_COLS * CON_CELL_BYTES;
    for (int c = last_col + 1; c <= CON_COLS; ++c) {
        uint8_t ch = cells[(c - 1) * CON_CELL_BYTES];
        if (ch != ' ' && ch != 0) return true;
    }
    return false;
}

/* One screen row on its terminal row: the cells that changed, and the last
 * column shown drawn again, as the mark when the row goes on past it. */
void render_row(const ConsoleView& v, int row, int terminal_row) {
    const ConsoleState& s = console_state;
    int last = v.left + v.cols - 1;
    bool mark = last < CON_COLS && row_goes_on(row, last);
    for (int c = v.left; c <= last; ++c) {
        size_t at = static_cast<size_t>(((row - 1) * CON_COLS + (c - 1)) * CON_CELL_BYTES);
        const uint8_t* cell = s.cells + at;
        if (c == last && mark) {
            const uint8_t marked[CON_CELL_BYTES] = {ROW_GOES_ON, cell[1]};
            draw_cell(c - v.left + 1, terminal_row, marked);
            continue;
        }
        bool same = term.shown_valid && term.shown[at] == cell[0] && term.shown[at + 1] == cell[1];
        if (same && !(c == last && term.marked[row - 1])) continue;
        draw_cell(c - v.left + 1, terminal_row, cell);
        term.shown[at] = cell[0];
        term.shown[at + 1] = cell[1];
    }
    term.marked[row - 1] = mark;
}

/* The cursor where its cell is shown, hidden where it is not. */
void place_cursor(const ConsoleView& v) {
    const ConsoleState& s = console_state;
    int x = s.cur_x > CON_COLS ? CON_COLS : s.cur_x;
    int terminal_row = view_terminal_row(v, s.cur_y);
    bool shown = terminal_row > 0 && x >= v.left && x < v.left + v.cols;
    int shape = s.cursor_shape == 0 || !shown ? 0 : s.cursor_shape == 1 ? 2 : 1;
    if (shown) move(terminal_row - 1, x - v.left);
    if (shape != term.last_curs) {
        /* The very visible cursor of many types (screen, tmux, vt220) only
         * changes the look of a cursor that shows, or is missing: a hidden
         * one comes back through the normal cursor first. */
        if (shape == 2 && term.last_curs != 1) curs_set(1);
        curs_set(shape);
        term.last_curs = shape;
    }
}

void render() {
    ConsoleState& s = console_state;
    if (!curses_on) return;
    if (term.too_small) {
        draw_too_small();
        return;
    }
    /* Other rows or columns shown move every cell on the terminal: draw
     * all again. */
    ConsoleView v = console_view_now(COLS, LINES);
    if (!(v == term.view)) {
        term.view = v;
        term.shown_valid = false;
        erase();
    }
    for (int r = 1; r <= CON_ROWS; ++r) {
        if (!s.dirty[r - 1] && term.shown_valid) continue;
        s.dirty[r - 1] = false;
        int terminal_row = view_terminal_row(v, r);
        if (terminal_row > 0) render_row(v, r, terminal_row);
    }
    term.shown_valid = true;
    place_cursor(v);
    refresh();
}

/* Everything drawn again from the cells (Ctrl+L, a resize). */
void repaint() {
    term.shown_valid = false;
    term.view = ConsoleView{};
    term.last_curs = -1;
    clear();
    render();
}

/* The terminal's size now; curses is told, the screen redrawn. */
void handle_resize() {
    resized = 0;
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resizeterm(ws.ws_row, ws.ws_col);
    bool was_small = term.too_small;
    term.too_small = !console_view(ViewInput{COLS, LINES, 0, 0, 0, false, 1, 0}).fits;
    if (was_small) {  // keys typed at the notice, even unread ones, are dropped
        tcflush(STDIN_FILENO, TCIFLUSH);
        term.input_len = 0;
    }
    repaint();
}

bool ended_input_key(KeyPress* out);

bool stopped_read_key(KeyPress* out, bool wait) { return wait && ended_input_key(out); }

/* The console once stopped: nothing reaches the terminal any more, and
 * every key is one of those that end every prompt. */
const ConsoleBackend stopped_backend = {stopped_read_key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

/* The terminal is put back as it was found and the program winds down to
 * main(), which asks con_stopped why. */
void stop_console(ConsoleStop why) {
    term.stop = why;
    con_close();
    console_state.backend = &stopped_backend;
}

void start_curses() {
    if (!term.screen) {
        if (term.plain_line_open) write_all(STDOUT_FILENO, "\r\n", 2);
        term.plain_line_open = false;
        term.screen = newterm(nullptr, stdout, stdin);
        if (!term.screen) {  // con_open_terminal checked the type: nothing left to try
            stop_console(ConsoleStop::failed);
            return;
        }
        prepare_reset_bytes();
        setup_colours();
        typeahead(-1);  // never cut a refresh short because keys wait
        raw();
        noecho();
        nonl();
        keypad(stdscr, TRUE);  // application keypad: keypad keys told apart
        intrflush(stdscr, FALSE);
    } else {
        reset_prog_mode();
    }
    set_raw_termios();
    def_prog_mode();
    curses_on = 1;
    term.shown_valid = false;
    term.last_curs = -1;
    handle_resize();
}

void stop_curses() {
    if (!curses_on) return;
    endwin();
    curses_on = 0;
    termios_changed = 0;  // endwin put the shell's modes back
    restore_termios();
}

/* ---- plain output (before and after the full screen) ------------------ */

void plain_write(const char* text) {
    if (!term.open || curses_on || !*text) return;
    std::string out;
    for (const char* p = text; *p; ++p) {
        auto b = static_cast<uint8_t>(*p);
        if (b == '\r' || b == '\n' || b == '\a' || b == '\b' || b == '\t') {
            out += static_cast<char>(b);
            continue;
        }
        char u[4];
        out.append(u, cp437_to_utf8(b, u));
    }
    std::fflush(stdout);
    write_all(STDOUT_FILENO, out.data(), out.size());
    term.plain_line_open = out.back() != '\n';
}

/* The normal screen keeps what the user had on it: a clear before or after
 * the full screen only ends a plain line left open. */
void plain_clear() {
    if (!term.open || curses_on || !term.plain_line_open) return;
    std::fflush(stdout);
    write_all(STDOUT_FILENO, "\r\n", 2);
    term.plain_line_open = false;
}

/* ---- keys ------------------------------------------------------------- */

/* After the input has ended for good (the terminal gone, or the console
 * stopped) the program still needs keys: it gets those that end every
 * prompt, and leaves through its own exit prompt.  A program that has not
 * ended after EOF_KEY_LIMIT of them never will; ending the process here,
 * with the terminal put back and exit code 1, is the one exit the platform
 * makes itself (no key will ever come to end it otherwise). */
bool ended_input_key(KeyPress* out) {
    if (term.eof_keys >= EOF_KEY_LIMIT) {
        con_close();
        std::_Exit(1);
    }
    *out = ENDING_KEYS[term.eof_keys++ % ENDING_KEY_COUNT];
    return true;
}

/* Reads what fd 0 has within timeout_ms (-1: until something comes);
 * false when nothing came. */
bool fill_input(int timeout_ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0) return false;
    if (term.input_len == INPUT_BYTES) return false;
    ssize_t n = read(STDIN_FILENO, term.input + term.input_len, INPUT_BYTES - term.input_len);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        term.input_ended = true;
        return false;
    }
    if (n < 0) return false;
    long long t = now_ms();
    if (term.input_len == 0) term.first_byte_ms = t;
    term.last_read_ms = t;
    term.input_len += static_cast<size_t>(n);
    return true;
}

void consume(size_t used) {
    std::memmove(term.input, term.input + used, term.input_len - used);
    term.input_len -= used;
    term.first_byte_ms = term.last_read_ms;
}

/* Keys the console answers itself; true for a key that goes to the
 * program.  At the notice every key is dropped; those that quit stop the
 * console. */
bool console_key(const KeyPress& key) {
    if (!curses_on) return true;
    if (key.ch == CTRL_L) {
        repaint();
        return false;
    }
    if (!term.too_small) return true;
    bool quits = (key.ch == ESC && key.shift == 0) || key.ch == 'q' || key.ch == 'Q' || key.ch == CTRL_C;
    if (quits) stop_console(ConsoleStop::quit);
    return false;
}

bool terminal_read_key(KeyPress* out, bool wait) {
    bool plain = !curses_on;
    if (plain) set_raw_termios();
    render();
    bool got = false;
    for (;;) {
        if (curses_on && resized) handle_resize();
        int timeout = wait ? -1 : 0;
        if (term.input_len > 0) {
            long long waited = now_ms() - term.first_byte_ms;
            if (waited < 0) waited = 0;
            // A full buffer or ended input cannot grow: decide now.
            bool decide_now = term.input_len == INPUT_BYTES || term.input_ended;
            unsigned w = decide_now ? KEY_ESC_WAIT_MS : static_cast<unsigned>(waited);
            size_t used = 0;
            KeyDecodeStatus st = key_decode(term.input, term.input_len, w, out, &used);
            if (st == KeyDecodeStatus::key || st == KeyDecodeStatus::dropped) {
                consume(used > 0 ? used : 1);
                if (st == KeyDecodeStatus::key && console_key(*out)) {
                    got = true;
                    break;
                }
                if (term.stop != ConsoleStop::none) {
                    plain = false;  // the terminal is back as it was found
                    got = wait && ended_input_key(out);
                    break;
                }
                continue;
            }
            timeout = static_cast<int>(KEY_ESC_WAIT_MS - static_cast<unsigned>(waited > KEY_ESC_WAIT_MS ? KEY_ESC_WAIT_MS : waited)) + 1;
        }
        if (term.input_ended) {
            if (!wait) break;
            got = ended_input_key(out);
            break;
        }
        // Before the full screen a resize has nothing to redraw: never loop on it.
        bool redraw_due = curses_on && resized;
        if (!fill_input(timeout) && term.input_len == 0 && !wait && !redraw_due) break;
    }
    if (plain) restore_termios();
    return got;
}

void terminal_refresh() { render(); }

/* Reads what waits on fd 0 without blocking, as far as the buffer holds. */
void fill_waiting_input() {
    while (term.input_len < INPUT_BYTES && fill_input(0)) {
    }
}

/* The waiting bytes are decoded without being used; only a break key
 * takes them, up to and including itself.  An unfinished sequence at the
 * end stops the look (its key is still being typed). */
bool terminal_take_break() {
    fill_waiting_input();
    size_t at = 0;
    while (at < term.input_len) {
        KeyPress k{};
        size_t used = 0;
        KeyDecodeStatus st = key_decode(term.input + at, term.input_len - at, 0, &k, &used);
        if (st == KeyDecodeStatus::partial || used == 0) break;
        at += used;
        if (st == KeyDecodeStatus::key && key_is_break(k)) {
            consume(at);
            return true;
        }
    }
    return false;
}

void terminal_flush_typeahead() {
    do {
        term.input_len = 0;
    } while (fill_input(0));
    term.input_len = 0;
}

void terminal_bell() {
    render();
    std::fflush(stdout);
    write_all(STDOUT_FILENO, "\a", 1);
}

void terminal_delay(unsigned milliseconds) {
    render();
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void terminal_enter_mode() {
    if (!term.open) return;
    start_curses();
}

const ConsoleBackend terminal_backend = {
    terminal_read_key, terminal_refresh, terminal_bell, terminal_delay,
    terminal_enter_mode, plain_write, plain_clear, terminal_take_break,
    terminal_flush_typeahead,
};

/* Box drawing needs a UTF-8 locale for the wide curses calls. */
void choose_locale() {
    std::setlocale(LC_CTYPE, "");
    const char* cs = nl_langinfo(CODESET);
    if (!cs || std::strcmp(cs, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

void close_at_exit() { con_close(); }

}  // namespace

bool con_open_terminal(const char** why) {
    ErrnoKeep keep;
    if (term.open) return true;
    static std::string message;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        message = "needs a terminal on standard input and output (try --help for the modes without one)";
        if (why) *why = message.c_str();
        return false;
    }
    if (!terminal_drivable(&message)) {
        if (why) *why = message.c_str();
        return false;
    }
    term.have_saved = tcgetattr(STDIN_FILENO, &term.saved) == 0;
    if (!term.have_saved) {
        message = "cannot read the terminal's settings";
        if (why) *why = message.c_str();
        return false;
    }
    choose_locale();
    install_handlers();
    if (!term.atexit_done) {
        std::atexit(close_at_exit);
        term.atexit_done = true;
    }
    term.open = true;
    term.input_len = 0;
    term.input_ended = false;
    term.eof_keys = 0;
    term.stop = ConsoleStop::none;
    console_reset(&terminal_backend);
    return true;
}

void con_leave_screen() {
    ErrnoKeep keep;
    if (!term.open) return;
    stop_curses();
}

ConsoleStop con_stopped() { return term.stop; }

void con_close() {
    ErrnoKeep keep;
    if (!term.open) return;
    stop_curses();
    restore_termios();
    if (term.have_saved) tcsetattr(STDIN_FILENO, TCSANOW, &term.saved);
    term.open = false;
}
