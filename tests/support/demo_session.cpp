// SPDX-License-Identifier: MIT
/* Headless demo sessions: machine and console set-up, keys for the main loop
 * and its prompts, row readers and whole-row assertions.  Everything a
 * session builds is freed again by close_session / close_program, so the
 * sanitizer build sees no leaks. */
#include "tests/support/demo_session.h"

#include <cctype>
#include <cstring>
#include <filesystem>

#include "platform/console_backends.h"
#include "platform/console/console_state.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"

namespace demo_session {

// Exactly 80 columns, the blank at each end included. menu_bar_ok finds the command letters by
// column, so rewording an entry means moving the columns in its table too.
const char* const MENU_TEXT =
    " [Esc]  Log drive  Scan drive  Tree  Dir  Write log  Read log  Print list  Help ";
// Raw CP437 bytes: the up and down arrows, then the three bytes that draw the Enter sign. The
// blanks after \x19 and \xD9 also end the hex escapes; a hex digit right there would be read into
// them.
const char* const MSG_SELECT_FILE =
    " MSG: Press menu Letter to activate, or use \x18\x19 \x11\xC4\xD9 to select from list";

// Enter, Esc and Tab are settled here by name; any other character goes through the US layout
// table, which supplies scan code and Shift.
KeyPress key_char(char c) {
    if (c == '\r') return ENTER_KEY;
    if (c == '\x1b') return ESC_KEY;
    if (c == '\t') return KeyPress{9, SCAN_TAB, 0};
    return us_key_of_char(static_cast<uint8_t>(c));
}

// The Alt scan codes of 1 to 9 are taken as consecutive, so '3' gives SCAN_ALT_1 + 2, while 0 has
// its own constant. Letters are lowered first, so 'L' and 'l' give the same key, and only the scan
// code of the layout entry is kept. Any other character yields scan code 0.
KeyPress key_alt(char c) {
    auto u = static_cast<unsigned char>(c);
    if (c >= '1' && c <= '9') return KeyPress{0, static_cast<uint8_t>(SCAN_ALT_1 + (c - '1')), KBD_ALT};
    if (c == '0') return KeyPress{0, SCAN_ALT_0, KBD_ALT};
    if (std::isalpha(u)) return KeyPress{0, us_key_of_char(static_cast<uint8_t>(std::tolower(u))).scan, KBD_ALT};
    return KeyPress{0, 0, KBD_ALT};
}

KeyPress key_ext(uint8_t scan, uint8_t shift) { return KeyPress{0, scan, shift}; }

void open_machine(const std::string& drive_map, const std::string& host_cwd,
                  const MachineOptions& options) {
    // A test that ended early may have left trees cached; they are freed while the table still
    // points to them, before it is reset.
    for (DriveRec& rec : drive_table) {
        if (rec.tree) free_dir_tree(rec.tree);
        rec.tree = nullptr;
    }
    reset_drive_table();
    plat_reset_faults();
    plat_fake_dirs_clear();
    fixture::machine(drive_map, host_cwd, options);
    con_open_headless();
    // Program globals outlive a test in the same process, so a value left by the last one would
    // leak into this session.
    retry_flag = 0;
    printing_flag = 0;
}

bool start_loop(MainLoop& loop) {
    // On failure main_loop_init has not run, so the loop must not be used.
    if (!startup()) return false;
    main_loop_init(loop);
    return true;
}

void queue(std::initializer_list<KeyPress> keys) {
    for (const KeyPress& k : keys) con_script_key(k.ch, k.scan, k.shift);
}

void queue_text(const char* text) { con_script_text(text); }

void press(MainLoop& loop, KeyPress key) { main_loop_key(loop, key); }

void press(MainLoop& loop, std::initializer_list<KeyPress> keys) {
    for (const KeyPress& k : keys) main_loop_key(loop, k);
}

// Shared by both ways of closing. shown_tree is only borrowed and therefore cleared, not freed: a
// cached tree is freed through its drive record, and one handed to show_in_tree_view belongs to
// the caller. Pointers are nulled, so a second call frees nothing twice.
static void free_lists(MainLoop& loop) {
    if (loop.view == VIEW_DIR && loop.dir_list) free_dir_list(loop.dir_list);
    loop.dir_list = nullptr;
    loop.shown_tree = nullptr;
    for (DriveRec& rec : drive_table) {
        if (rec.tree) free_dir_tree(rec.tree);
        rec.tree = nullptr;
    }
    reset_drive_table();
}

void close_session(MainLoop& loop) { free_lists(loop); }

void show_in_tree_view(MainLoop& loop, DirNode* tree) {
    free_dir_list(loop.dir_list);
    // Without this, closing the session later could meet a pointer to the list just freed.
    loop.dir_list = nullptr;
    loop.shown_tree = tree;
    show_list_at(loop, VIEW_TREE, tree);
}

void close_program() { free_lists(main_loop_state()); }

std::string row_text(int row) {
    std::string s(CON_COLS, ' ');
    // Console columns count from 1, string positions from 0.
    for (int c = 1; c <= CON_COLS; ++c) s[c - 1] = static_cast<char>(con_cell_char(c, row));
    return s;
}

std::string row_attrs(int row) {
    std::string s(CON_COLS, '\0');
    for (int c = 1; c <= CON_COLS; ++c) s[c - 1] = static_cast<char>(con_cell_attr(c, row));
    return s;
}

// The length is passed explicitly because a cell byte may be 0, which would otherwise end the
// string.
std::string screen() { return std::string(reinterpret_cast<const char*>(con_cells()), CON_SCREEN_BYTES); }

/* The text without trailing blanks. */
static std::string trimmed(const std::string& s) {
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::string row_trimmed(int row) { return trimmed(row_text(row)); }

// Text longer than 80 columns is not cut, so row_text_is fails on it instead of comparing only its
// start.
std::string padded(const std::string& text) {
    std::string s = text;
    if (s.size() < static_cast<size_t>(CON_COLS)) s.append(CON_COLS - s.size(), ' ');
    return s;
}

std::string folded(const std::string& text) {
    std::string row(CON_COLS, ' ');
    // With 83 characters, numbers 81 to 83 land on columns 1 to 3 and the rest of the first 80
    // stay.
    for (size_t i = 0; i < text.size(); ++i) row[i % CON_COLS] = text[i];
    return row;
}

/* The text with every byte outside printable ASCII as \xNN. */
static std::string printable(const std::string& s) {
    std::string out;
    for (char c : s) {
        // Unsigned, so that byte C4 prints as \xC4 and not as a sign-extended value.
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

std::string screen_dump() {
    std::string out;
    for (int r = 1; r <= CON_ROWS; ++r) {
        char label[8];
        std::snprintf(label, sizeof label, "%2d|", r);
        out += label;
        out += printable(row_trimmed(r));
        out += '\n';
    }
    return out;
}

::testing::AssertionResult row_text_is(int row, const std::string& text) {
    std::string want = padded(text);
    std::string got = row_text(row);
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "row " << row << "\n  want \"" << printable(want)
                                         << "\"\n  got  \"" << printable(got) << "\"\nscreen:\n"
                                         << screen_dump();
}

::testing::AssertionResult row_is(int row, const std::string& text, uint8_t attribute) {
    ::testing::AssertionResult r = row_text_is(row, text);
    // A wrong text is reported first, with the screen dump; attributes are compared only once the
    // text matches.
    if (!r) return r;
    for (int c = 1; c <= CON_COLS; ++c) {
        if (con_cell_attr(c, row) != attribute) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "row %d column %d: attribute 0x%02X, want 0x%02X", row, c,
                          con_cell_attr(c, row), attribute);
            return ::testing::AssertionFailure() << buf;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult blank_row_is(int row, int background) {
    ::testing::AssertionResult r = row_text_is(row, "");
    if (!r) return r;
    for (int c = 1; c <= CON_COLS; ++c) {
        // The background is the high four bits: 0x1E has background 1 and text colour 14.
        if ((con_cell_attr(c, row) >> 4) != background) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "row %d column %d: attribute 0x%02X, want background %d", row, c,
                          con_cell_attr(c, row), background);
            return ::testing::AssertionFailure() << buf;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult menu_bar_ok() {
    ::testing::AssertionResult r = row_text_is(1, MENU_TEXT);
    if (!r) return r;
    struct Letter {
        int col;
        int len;
    };
    // Start column and length of each highlighted part of MENU_TEXT: {3, 3} is Esc without its
    // brackets, {9, 1} the L of Log drive.
    constexpr Letter letters[] = {{3, 3},  {9, 1},  {20, 1}, {32, 1}, {38, 1},
                                  {43, 1}, {54, 1}, {64, 1}, {76, 1}};
    for (int c = 1; c <= CON_COLS; ++c) {
        uint8_t want = ATTR_MENU;
        for (const Letter& l : letters)
            if (c >= l.col && c < l.col + l.len) want = ATTR_MENU_KEY;
        if (con_cell_attr(c, 1) != want) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "menu bar column %d: attribute 0x%02X, want 0x%02X", c,
                          con_cell_attr(c, 1), want);
            return ::testing::AssertionFailure() << buf;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult list_row_is(int row, const std::string& text, bool highlighted) {
    return row_is(row, text, highlighted ? ATTR_BAR : ATTR_LIST);
}

namespace {

std::vector<std::string> recorded;  // CON_SCREEN_BYTES each
std::vector<CursorAt> recorded_cursors;
ConsoleBackend recording_backend;

// The copy is taken before the key is read, while the screen still shows what the program waits
// with. Polls without waiting are not recorded. Screen and cursor are pushed together, so one
// index means the same wait in both vectors.
bool recording_read(KeyPress* out, bool wait) {
    if (wait) {
        recorded.push_back(screen());
        recorded_cursors.push_back(CursorAt{console_state.cur_x, console_state.cur_y, con_cursor_shape()});
    }
    return console_headless_backend.read_key(out, wait);
}

// Each cell holds its character at byte 0 and its attribute at byte 1; row counts from 1, so the
// attribute of row 2, column 1 is at ROW_BYTES + 1.
std::string recorded_row(const std::string& screen, int row, int byte) {
    std::string out(CON_COLS, ' ');
    for (int c = 0; c < CON_COLS; ++c) out[c] = screen[(row - 1) * ROW_BYTES + c * CON_CELL_BYTES + byte];
    return out;
}

}  // namespace

void record_screens() {
    recorded.clear();
    recorded_cursors.clear();
    // A copy of the headless backend with one entry replaced. It has static storage because
    // console_state keeps its address.
    recording_backend = console_headless_backend;
    recording_backend.read_key = recording_read;
    console_state.backend = &recording_backend;
}

// Repeated screens are kept, so a position here is also the wait number for row_at_wait and
// attrs_at_wait.
std::vector<std::string> rows_at_waits(int row) {
    std::vector<std::string> out;
    for (const std::string& screen : recorded) out.push_back(trimmed(recorded_row(screen, row, 0)));
    return out;
}

bool row_was_shown(int row, const std::string& text) {
    for (const std::string& screen : recorded)
        if (trimmed(recorded_row(screen, row, 0)) == text) return true;
    return false;
}

std::string attrs_when_shown(int row, const std::string& text) {
    for (const std::string& screen : recorded)
        if (trimmed(recorded_row(screen, row, 0)) == text) return recorded_row(screen, row, 1);
    return std::string();
}

std::string row_at_wait(size_t wait, int row) {
    // A wait that never happened gives an empty string, whereas a blank row gives 80 blanks.
    return wait < recorded.size() ? recorded_row(recorded[wait], row, 0) : std::string();
}

std::string attrs_at_wait(size_t wait, int row) {
    return wait < recorded.size() ? recorded_row(recorded[wait], row, 1) : std::string();
}

std::vector<CursorAt> cursors_at_waits() { return recorded_cursors; }

std::vector<std::string> row25_log;

namespace {

ConsoleBackend row25_backend;
void (*row25_at_wait)() = nullptr;

void note_row25() {
    std::string r = row_trimmed(25);
    // Only neighbouring repeats are dropped: A, A, B, A is noted as A, B, A. After a test clears
    // the log, the next call notes the row even if it has not changed.
    if (row25_log.empty() || row25_log.back() != r) row25_log.push_back(r);
}

bool row25_read(KeyPress* out, bool wait) {
    if (wait) {
        note_row25();
        // Runs after the note and before the key is read, so the callback's own changes to row 25
        // are not in this note.
        if (row25_at_wait) row25_at_wait();
    }
    return console_headless_backend.read_key(out, wait);
}

}  // namespace

void record_row25(void (*at_wait)()) {
    row25_at_wait = at_wait;
    row25_backend = console_headless_backend;
    row25_backend.read_key = row25_read;
    // Stands in for the headless backend's refresh, which is not called during this recording.
    row25_backend.refresh = note_row25;
    console_state.backend = &row25_backend;
    row25_log.clear();
}

bool row25_seen(const std::string& text) {
    for (const std::string& r : row25_log)
        if (r == text) return true;
    return false;
}

TempTree::TempTree(const char* tag) : root(fixture::make_temp_dir(tag)) {}
TempTree::~TempTree() { fixture::remove_tree(root); }
std::string TempTree::path(const std::string& relative) const { return root + "/" + relative; }

time_t fixed_time() { return fixture::utc(2020, 3, 1, 14, 30, 0); }

void make_files(const TempTree& tree, const std::string& dir, const char* prefix, int count) {
    for (int i = 1; i <= count; ++i) {
        char name[32];
        // Prefix "A" with i = 3 gives A03.TXT of 300 bytes. From 100 on the number takes three
        // digits, and a name over 31 characters would be cut.
        std::snprintf(name, sizeof name, "%s%02d.TXT", prefix, i);
        std::string rel = dir.empty() ? std::string(name) : dir + "/" + name;
        fixture::make_file(tree.path(rel), static_cast<size_t>(100 * i), fixed_time());
    }
}

}  // namespace demo_session
