// SPDX-License-Identifier: MIT
/* The "Library Exercise & Demo" program: shared records and the routines of
 * each file.  The main loop's state is one record (MainLoop) that the loop
 * owns and hands to every key handler; the program's few globals are the
 * ones the screen frame, the handler and the start-up share. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ostrel.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/error_codes.h"

constexpr int16_t VIEW_NONE = 0;
constexpr int16_t VIEW_DIR = 1;
constexpr int16_t VIEW_TREE = 2;
constexpr int16_t VIEW_DRIVES = 3;

/* The screen's rows. */
constexpr int MENU_ROW = 1;
constexpr int PATH_ROW = 2;
constexpr int LIST_TOP = 3;      /* first row of the list area */
constexpr int LIST_BOTTOM = 24;  /* last row of the list area */
constexpr int MESSAGE_ROW = 25;  /* messages, errors and every prompt */

/* The screen's colours, as PC colour numbers. */
constexpr int BG_LIST = 1;        /* blue: the list area, the standard background */
constexpr int FG_LIST = 14;       /* yellow: the standard text */
constexpr int BG_HIGHLIGHT = 0;   /* black: the highlighted row */
constexpr int BG_LINE = 5;        /* magenta: the path line and the message line */
constexpr int FG_LINE = 15;       /* white */
constexpr int BG_ERROR = 4;       /* red: error and critical-error lines */
constexpr int BG_PANEL = 7;       /* grey: the menu bar and the help screen */
constexpr int FG_PANEL = 1;       /* blue */
constexpr int FG_MENU_LETTER = 15;
constexpr int FG_INTRO = 7;
constexpr int BG_FAREWELL = 0;
constexpr int FG_FAREWELL = 7;

/* The states draw_item draws an entry in (any other is plain). */
constexpr int ITEM_HIGHLIGHTED = 1;
constexpr int ITEM_PLAIN = 2;
constexpr int PATH_SIZE = 80;    /* current_path, list_pattern, start_dir */
constexpr int ROW_BYTES = CON_COLS * CON_CELL_BYTES;

/* The visible part of one list; links into the view's list, owns nothing.
 * Links are untyped so that one window serves every item kind. */
struct ListWindow {
    void* first_shown;
    void* highlighted;
    void* last_shown;
};

/* State of the main loop: everything the key handlers work on. */
struct MainLoop {
    int16_t view;
    int16_t current_drive;
    char current_path[PATH_SIZE];
    char list_pattern[PATH_SIZE];
    FileEntry* dir_list;
    DirNode* shown_tree;
    DriveRec* drive_list;
    int16_t highlight_row;
    ListWindow dir_window;
    ListWindow tree_window;
    ListWindow drive_window;
    int16_t append_cr;
    uint8_t message_line_save[ROW_BYTES];
    bool leaving;  /* set by the exit prompt: the loop returns */
    /* current_path is a tree node's path through a name that no directory
     * can have (typed at Ins, or read from a log): the path text would name
     * another directory, so D, Enter and leaving to it fail instead */
    bool path_has_bad_name;
};

/* ---- startup.cpp: start-up, intro, help, farewell ------------------------ */
extern char start_dir[PATH_SIZE];
extern FileEntry* startup_dir_list;   /* the lists start-up built, for the loop */
extern DriveRec* startup_drive_list;
/* The program: start-up, intro, main loop, farewell; returns the exit code. */
int run_program();
/* 1 when the start-up succeeded; on failure the message is written and 0 is
 * returned (the caller ends the program with exit code 1). */
int startup();
void show_intro();
void show_help();
void farewell();

/* ---- frame.cpp: screen frame, message lines, item lines ------------------ */
extern const char* const error_texts[ERR_CODE_COUNT];
void show_path(const char* text);
void show_message(const char* text);
void show_error(const char* text);
/* Background BG_LIST, text FG_LIST: the colours every drawing ends with. */
void standard_colours();
/* Row 25 into / back from a buffer of ROW_BYTES, around a prompt; once it
 * is back, no column of the prompt is kept in view. */
void save_message_line(uint8_t* saved);
void restore_message_line(const uint8_t* saved);
/* A terminal narrower than the screen shows row 25 up to the cursor, the
 * end of a line that waits for a key without showing the cursor. */
void keep_line_end_in_view();
/* line on row 25 in the error colours, the rest of the row blank, its end
 * kept in view; the colours stay the error line's. */
void draw_error_line(const char* line);
/* The text of the error line show_error writes for the caller's text and
 * an errno value (without the blanks that clear the rest of the row). */
const char* error_line_text(const char* text, int code);
/* The columns of the error line a caller's text may fill when no error
 * text follows it: " ERR: " and " / Press \x11\xC4\xD9" take the rest. */
constexpr size_t ERROR_TEXT_COLUMNS = CON_COLS - 6 - 12;
/* Rows 3 to 24 blank in the standard background. */
void clear_list_area();
void draw_item(const void* item, int row, int kind, int state);
void flush_keyboard();
/* The item line of an entry of the given kind, as draw_item and the
 * printout write it (without the trailing clear); the text lives until the
 * next call. */
const char* item_line(const void* item, int kind);
/* A byte of a name (from a tree log any byte may be one) as the screen,
 * the listings and the printout show it: the bytes the console or a
 * printer acts on (bell, backspace, tab, line feed, form feed, carriage
 * return) as '_', so that no name moves a row, rings or ends a page; every
 * other byte as itself, its code page 437 character. */
char shown_char(char c);
/* The item line as a list row shows it: whole (a tree line wider than the
 * row goes on at column 1 of its own row, over its own beginning) and
 * each byte as shown_char shows it.  The text lives until the next call. */
const char* shown_item_line(const void* item, int kind);
const char* drive_kind_text(const DriveRec* drive);
/* Whole-key reading for prompts that wait: an extended key (0, then its
 * scan code) is read as one, 0x100 + scan code, so that a scan code never
 * answers a prompt as a character (Ins, scan 82, is not an 'R'). */
int read_whole_key();
constexpr int EXTENDED_KEY = 0x100;
/* Reads keys until one is the character code given; others are ignored. */
void wait_for_key(int code);
/* The character upper-cased when it is a lower-case ASCII letter. */
int upper_ascii(int ch);
/* The entry's name as a path names it, "NAME.EXT" or "NAME" (".." for the
 * parent entry), into out (ENTRY_NAME_SIZE bytes); its length. */
constexpr size_t ENTRY_NAME_SIZE = 13;
size_t entry_file_name(const FileEntry* entry, char* out);

/* ---- critical.cpp: critical-error handler -------------------------------- */
extern int16_t printing_flag;
void critical_error_handler(unsigned error_code, unsigned status, const uint8_t* device_header);
/* The handler's line for an error (without showing it). */
const char* critical_error_line(unsigned error_code, unsigned status, const uint8_t* device_header);

/* ---- progress.cpp: long operations ---------------------------------------- */
/* What runs, for the progress handler: all but the printout can be stopped
 * with Ctrl+C or Ctrl+Break, and a scan shows its count. */
constexpr int OP_SCAN = 1;
constexpr int OP_READ_LOG = 2;
constexpr int OP_WRITE_LOG = 3;
constexpr int OP_PRINT = 4;
void long_operation_begin(int operation);
/* Ends it; 1 when the user stopped it. */
int long_operation_end();
/* Installed by start-up with sys_set_progress_handler; non-zero stops. */
int progress_handler(const SysProgress* progress);
/* The message-line text of a scan that has found so many directories. */
const char* scan_progress_text(unsigned long directories, const char* directory);

/* ---- main_loop.cpp: main loop, key dispatch, search, exit prompt --------- */
void main_loop();
/* The state main_loop() runs on; it outlives the loop, since the lists it
 * holds are not freed before the program ends (tests free them). */
MainLoop& main_loop_state();
/* One pass of the loop for one key (exposed for tests). */
void main_loop_init(MainLoop& loop);
void main_loop_key(MainLoop& loop, KeyPress key);
void common_error_tail(const char* text);

/* ---- window.cpp: list windows and page drawing --------------------------- */
ListWindow& current_window(MainLoop& loop);
/* The window a view kind keeps its place in (VIEW_NONE: an empty one). */
ListWindow& view_window(MainLoop& loop, int kind);
/* The list area cleared and the page of entries of the kind from `from` on
 * written; last_shown becomes the last entry written. */
void draw_page(ListWindow& window, int kind, void* from);
/* The view of the kind shown from item on, item highlighted on the top row
 * (and, in the tree view, its path on the path line). */
void show_list_at(MainLoop& loop, int kind, void* item);
void set_tree_path(MainLoop& loop);
/* Successor / predecessor of an entry of the view's list. */
void* item_next(int kind, const void* item);
void* item_prev(int kind, const void* item);

/* ---- navigation.cpp: cursor keys ----------------------------------------- */
void key_up(MainLoop& loop);
void key_down(MainLoop& loop);
void key_page_up(MainLoop& loop);
void key_page_down(MainLoop& loop);
void key_home(MainLoop& loop);
void key_end(MainLoop& loop);
void key_left(MainLoop& loop);
void key_right(MainLoop& loop);

/* ---- commands.cpp: drive, tree and directory commands -------------------- */
void command_drives(MainLoop& loop);     /* L */
void command_dir(MainLoop& loop);        /* D */
void command_tree(MainLoop& loop);       /* T */
void command_scan(MainLoop& loop);       /* S */
void command_write_log(MainLoop& loop);  /* W */
void command_read_log(MainLoop& loop);   /* R */
void command_enter(MainLoop& loop);      /* Enter */
/* The drive's root holds a tree log (T reads it instead of scanning). */
bool drive_has_tree_log(int drive);
/* read_tree_log of the drive's log; a file that holds no record (shorter
 * than the magic, or the magic alone), which the read fails without an
 * errno of its own, fails with errno 11 ("Invalid format"). */
DirNode* read_drive_tree_log(int drive);
/* A directory path ends in a backslash: one is added when missing and the
 * buffer of size bytes has room (a 79-character path in 80 bytes has none
 * and stays without it). */
void add_closing_backslash(char* path, size_t size);

/* ---- host_path.cpp: the host path of the highlighted entry ------------- */
void command_host_path(MainLoop& loop);  /* N */

/* ---- print.cpp: printing ------------------------------------------------- */
void command_print(MainLoop& loop);      /* P */

/* ---- command_line.cpp: options ------------------------------------------ */
enum class RunMode { full_screen, help, version, drives, tree, list };
/* How --tree and --list write each entry: the lines P prints, those with
 * the host name after each (--host-names), one JSON document (--json), or
 * host paths each ended by a NUL (-0). */
enum class ListingForm { lines, host_names, json, nul };
/* What the command line asks for.  error is set (and the rest unset) for a
 * command line of a wrong form; dir is the DIR argument or null. */
struct CommandLine {
    RunMode mode;
    const char* dir;
    const char* error;
    ListingForm form;
};
constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
extern const char* const USAGE_TEXT;
/* The line after the message of a command line of a wrong form. */
extern const char* const USAGE_HINT;
CommandLine parse_command_line(int argc, const char* const argv[]);

/* ---- listing_out.cpp: the modes that print to stdout ------------------- */
/* Each prints its lines in UTF-8 and returns the exit code; failures are
 * named on stderr, and so is each directory that could not be read, which
 * makes the exit code 1 once the listing is written.  The machine is set
 * up and its current directory is the one the listing is of. */
int print_drive_lines();
/* with_dir: the tree of the current directory as its own root; else the
 * whole current drive, from its tree log when there is one. */
int print_tree_lines(bool with_dir, ListingForm form);
int print_list_lines(ListingForm form);

/* ---- print.cpp: headings shared with the listing modes ----------------- */
/* The heading line, without the line feeds after it. */
const char* dir_heading(const char* path);   /* "Directory of C:\X\:" */
const char* tree_heading(int drive);         /* "Directory Tree of Drive C:" */

/* ---- edit.cpp: insert and delete ----------------------------------------- */
void command_insert(MainLoop& loop);     /* Ins */
void command_delete(MainLoop& loop);     /* Del */
