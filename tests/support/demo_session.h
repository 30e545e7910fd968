// SPDX-License-Identifier: MIT
/* Headless demo sessions for in-process tests: a fixture machine, the
 * headless console, keys for the main loop and for the prompts inside a
 * command, and readers for rows (CP437 bytes and colour attributes).
 * The main loop's own keys go straight to main_loop_key (one pass each, as
 * main_loop would after kbd_read_key and flush_keyboard); keys a command
 * waits for inside its pass (error lines, prompts) are queued in the
 * console's script first.  close_session frees every list a session built. */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo/demo.h"
#include "platform/console_backends.h"
#include "platform/disk.h"
#include "platform/key_codes.h"
#include "platform/machine_hooks.h"

namespace demo_session {

/* ---- keys ----------------------------------------------------------------- */
/* Scan codes and the layout are the machine's own (platform/key_codes.h). */
constexpr KeyPress key_enter = ENTER_KEY;
constexpr KeyPress key_esc = ESC_KEY;
constexpr KeyPress key_up{0, SCAN_UP, 0};
constexpr KeyPress key_down{0, SCAN_DOWN, 0};
constexpr KeyPress key_left{0, SCAN_LEFT, 0};
constexpr KeyPress key_right{0, SCAN_RIGHT, 0};
constexpr KeyPress key_home{0, SCAN_HOME, 0};
constexpr KeyPress key_end{0, SCAN_END, 0};
constexpr KeyPress key_pgup{0, SCAN_PGUP, 0};
constexpr KeyPress key_pgdn{0, SCAN_PGDN, 0};
constexpr KeyPress key_ins{0, SCAN_INS, 0};
constexpr KeyPress key_del{0, SCAN_DEL, 0};

/* A character as a US keyboard types it (scan code and Shift included);
 * "\r" is Enter, "\x1b" Esc, "\t" Tab. */
KeyPress key_char(char c);
/* Alt with a letter or a top-row digit: character 0, the Alt scan code. */
KeyPress key_alt(char c);
/* An extended key without a character (F-keys, cursor keys). */
KeyPress key_ext(uint8_t scan, uint8_t shift = 0);

/* ---- the machine -------------------------------------------------------- */
/* Sets up the emulated machine (drive map as OSTREL_DRIVES takes it, the
 * host directory that is current), a fresh headless console, an empty drive
 * table, no faults, retry_flag and printing_flag clear.  Fails the test when
 * the machine cannot be set up. */
void open_machine(const std::string& drive_map, const std::string& host_cwd,
                  const MachineOptions& options = MachineOptions{});

/* startup() and then main_loop_init(loop), skipping the intro screen (which
 * only waits for Enter and leaves the list area blank).  False when the
 * start-up failed. */
bool start_loop(MainLoop& loop);

/* Queues keys that a command reads while its pass runs (prompts, the Enter
 * an error line waits for, the R/A of a critical error). */
void queue(std::initializer_list<KeyPress> keys);
void queue_text(const char* text);

/* One pass of the main loop for each key. */
void press(MainLoop& loop, KeyPress key);
void press(MainLoop& loop, std::initializer_list<KeyPress> keys);

/* Frees the directory list the loop holds and every cached tree, and
 * empties the drive table (call at the end of every session). */
void close_session(MainLoop& loop);
/* The same after run_program(): the lists of the loop it ran. */
void close_program();

/* Puts a tree list in the loop's tree view as the program shows one: the
 * directory list freed, the first page drawn, the root highlighted on the
 * first list row and its path on row 2.  The tree stays the caller's to
 * free. */
void show_in_tree_view(MainLoop& loop, DirNode* tree);

/* ---- the screen ----------------------------------------------------------- */
constexpr uint8_t attr(int bg, int fg) { return static_cast<uint8_t>((bg << 4) | fg); }
constexpr uint8_t ATTR_LIST = attr(1, 14);      /* list area, standard colours */
constexpr uint8_t ATTR_BAR = attr(0, 14);       /* the highlighted entry */
constexpr uint8_t ATTR_PATH = attr(5, 15);      /* path line */
constexpr uint8_t ATTR_MESSAGE = attr(5, 15);   /* message line */
constexpr uint8_t ATTR_ERROR = attr(4, 15);     /* error and critical-error line */
constexpr uint8_t ATTR_MENU = attr(7, 1);
constexpr uint8_t ATTR_MENU_KEY = attr(7, 15);

/* The 80 characters (CP437 bytes) and 80 attributes of a row. */
std::string row_text(int row);
std::string row_attrs(int row);
/* row_text without trailing blanks. */
std::string row_trimmed(int row);
/* The text padded with blanks to 80 columns. */
std::string padded(const std::string& text);
/* The 80 columns a row shows of a text written from column 1 that goes on
 * at column 1 of the same row: each character over the one 80 before it. */
std::string folded(const std::string& text);
/* Every cell's bytes (character, attribute), for whole-screen comparisons. */
std::string screen();
/* The whole screen as 25 lines of text, for failure messages. */
std::string screen_dump();

/* The whole row is text (padded with blanks) in one attribute. */
::testing::AssertionResult row_is(int row, const std::string& text, uint8_t attribute);
/* The row's text only. */
::testing::AssertionResult row_text_is(int row, const std::string& text);

/* The row is blank in the background given (the text colour of blank
 * cells shows nowhere and is not compared). */
::testing::AssertionResult blank_row_is(int row, int background);

/* The menu bar exactly: text and attributes, white command letters. */
::testing::AssertionResult menu_bar_ok();
/* A list line as draw_item writes it: the text, then blanks to column 80,
 * all in the given attribute. */
::testing::AssertionResult list_row_is(int row, const std::string& text, bool highlighted);

/* Text of the menu bar, the standard message, and the texts around them. */
extern const char* const MENU_TEXT;
extern const char* const MSG_SELECT_FILE;   /* "Press menu Letter to activate, or use ... from list" */

/* ---- screens seen while the program waited --------------------------------
 * From record_screens() on, the screen is copied each time the program
 * waits for a key, so lines shown only during a wait (error lines, prompts,
 * the critical-error line) can be checked afterwards.  open_machine and
 * con_open_headless end the recording. */
void record_screens();
/* The row's text (trailing blanks cut) at each recorded wait, in order. */
std::vector<std::string> rows_at_waits(int row);
/* Whether the row ever read exactly this text (trailing blanks cut). */
bool row_was_shown(int row, const std::string& text);
/* The row's attributes at the first wait where it read that text; empty
 * when it never did. */
std::string attrs_when_shown(int row, const std::string& text);
/* Row text (blanks kept) and attributes at recorded wait i (from 0). */
std::string row_at_wait(size_t wait, int row);
std::string attrs_at_wait(size_t wait, int row);
/* The cursor (column, row, shape) at each recorded wait. */
struct CursorAt {
    int col;
    int row;
    int shape;
};
std::vector<CursorAt> cursors_at_waits();

/* ---- row 25 as it changed -------------------------------------------------
 * From record_row25() on, row 25 (trailing blanks cut) is noted at every
 * refresh and every key wait where it differs from the last note, so lines
 * shown only for a moment can be checked afterwards; at_wait, when given,
 * runs at each key wait after the note.  It takes the console's backend as
 * record_screens does (the later call wins); open_machine and
 * con_open_headless end it. */
void record_row25(void (*at_wait)() = nullptr);
/* The notes in order; a test may clear it to look at one step alone. */
extern std::vector<std::string> row25_log;
/* Whether row 25 was ever noted reading exactly this text. */
bool row25_seen(const std::string& text);

/* ---- fixture trees -------------------------------------------------------- */
/* A temp directory removed by the destructor. */
struct TempTree {
    std::string root;
    explicit TempTree(const char* tag);
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    /* root + "/" + relative path */
    std::string path(const std::string& relative) const;
};

/* The fixed time stamp the fixture files get: 1 March 2020, 14:30 UTC. */
time_t fixed_time();
/* count files named <prefix>NN.TXT (NN from 01) of size 100 * NN. */
void make_files(const TempTree& tree, const std::string& dir, const char* prefix, int count);

}  // namespace demo_session
