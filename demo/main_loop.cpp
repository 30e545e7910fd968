// SPDX-License-Identifier: MIT
/* The main loop: its state record, one pass per key (Alt search by first
 * character, the dispatch on the character and then on the scan code, both
 * as {key, handler} tables), the exit prompt and the common error tail.
 * Every handler is guarded against an empty window: with no highlighted
 * entry (the directory view after its last entry was deleted, VIEW_NONE)
 * the keys that need one do nothing. */
#include <cstring>

#include "demo/demo.h"
#include "platform/disk.h"
#include "platform/key_codes.h"

namespace {

using Handler = void (*)(MainLoop& loop);

struct KeyHandler {
    int key;
    Handler handler;
};

bool has_highlight(MainLoop& loop) { return current_window(loop).highlighted != nullptr; }

const char* item_name(int kind, const void* item) {
    if (kind == VIEW_DIR) return static_cast<const FileEntry*>(item)->name;
    if (kind == VIEW_TREE) return static_cast<const DirNode*>(item)->name;
    return "";
}

/* The first entry after the highlighted one, wrapping at the end, whose
 * name begins with ch; the highlighted entry itself never matches. */
void search_first_char(MainLoop& loop, char ch) {
    int kind = loop.view;
    void* start = current_window(loop).highlighted;
    void* head = kind == VIEW_DIR ? static_cast<void*>(loop.dir_list) : static_cast<void*>(loop.shown_tree);
    if (start == nullptr || head == nullptr) return;
    /* Two wraps without meeting the start mean the window does not lie in
     * the list; stop rather than walk for ever. */
    int wraps = 0;
    void* item = item_next(kind, start);
    for (;;) {
        if (item == nullptr) {
            if (++wraps > 1) break;
            item = head;
        }
        if (item == start) break;
        if (item_name(kind, item)[0] == ch) {
            show_list_at(loop, kind, item);
            return;
        }
        item = item_next(kind, item);
    }
    con_bell();
}

/* The drive's letter and the path without its closing backslash (a root
 * keeps it) become the system's current drive and directory.  A path that
 * is no drive path (a marker text), or one through a tree node's name that
 * no directory can have, leaves the start-up directory current. */
void leave_to_current(MainLoop& loop) {
    char path[PATH_SIZE];
    std::memcpy(path, loop.current_path, sizeof path);
    path[PATH_SIZE - 1] = '\0';
    int letter = upper_ascii(static_cast<unsigned char>(path[0]));
    if (letter < 'A' || letter > 'Z' || path[1] != ':' || loop.path_has_bad_name) return;
    sys_set_drive(letter - 'A');
    size_t n = std::strlen(path);
    if (n > 3 && path[n - 1] == '\\') path[n - 1] = '\0';
    sys_chdir(path);
}

void exit_prompt(MainLoop& loop) {
    save_message_line(loop.message_line_save);
    con_set_cursor(1);
    con_bell();
    show_message("Exit to Current or Original directory (C/O)? \x11");
    con_goto(con_where_x() - 1, con_where_y());
    int key = upper_ascii(read_whole_key());
    if (key == 'C') {
        leave_to_current(loop);
        loop.leaving = true;
    } else if (key == 'O' || key == ESC_KEY.ch) {
        loop.leaving = true;
    } else {
        con_set_cursor(0);
        restore_message_line(loop.message_line_save);
    }
}

void on_enter(MainLoop& loop) {
    if (loop.view != VIEW_NONE && has_highlight(loop)) command_enter(loop);
}
void on_help(MainLoop&) { show_help(); }

/* First dispatch: the character code, upper-cased. */
constexpr KeyHandler CHAR_HANDLERS[] = {
    {ENTER_KEY.ch, on_enter}, {ESC_KEY.ch, exit_prompt},   {'?', on_help},
    {'H', on_help},          {'D', command_dir},       {'L', command_drives},
    {'P', command_print},    {'R', command_read_log},  {'S', command_scan},
    {'T', command_tree},     {'W', command_write_log}, {'N', command_host_path},
};

bool edits(int view) { return view == VIEW_DIR || view == VIEW_TREE; }

void on_insert(MainLoop& loop) {
    if (edits(loop.view)) command_insert(loop);
}
void on_delete(MainLoop& loop) {
    if (edits(loop.view) && has_highlight(loop)) command_delete(loop);
}

/* Second dispatch: the scan code (keypad keys report these with Num Lock
 * on too, with digits as their characters). */
constexpr KeyHandler SCAN_HANDLERS[] = {
    {SCAN_HOME, key_home},   {SCAN_UP, key_up},     {SCAN_PGUP, key_page_up}, {SCAN_LEFT, key_left},
    {SCAN_RIGHT, key_right}, {SCAN_END, key_end},   {SCAN_DOWN, key_down},    {SCAN_PGDN, key_page_down},
    {SCAN_INS, on_insert},   {SCAN_DEL, on_delete},
};

void dispatch(const KeyHandler* table, size_t count, int key, MainLoop& loop) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i].key == key) {
            table[i].handler(loop);
            return;
        }
    }
}

}  // namespace

void main_loop_init(MainLoop& loop) {
    loop = MainLoop{};
    loop.view = VIEW_DIR;
    loop.current_drive = static_cast<int16_t>(sys_get_drive());
    std::memcpy(loop.current_path, start_dir, sizeof loop.current_path);
    loop.current_path[PATH_SIZE - 1] = '\0';
    add_closing_backslash(loop.current_path, PATH_SIZE);
    loop.dir_list = startup_dir_list;
    loop.drive_list = startup_drive_list;
    show_list_at(loop, VIEW_DIR, loop.dir_list);
    con_keep_in_view(loop.highlight_row, loop.highlight_row);
}

void main_loop_key(MainLoop& loop, KeyPress key) {
    uint8_t ch = key.ch;
    if (key.shift & KBD_ALT) {
        char letter = us_alt_char(key.scan);  /* Alt with a letter or a top-row digit */
        if (letter == 0) return;
        if (loop.view == VIEW_DIR || loop.view == VIEW_TREE)
            search_first_char(loop, letter);
        else
            con_bell();
        ch = 0;  /* those Alt keys have no character */
    }
    dispatch(CHAR_HANDLERS, sizeof CHAR_HANDLERS / sizeof CHAR_HANDLERS[0], upper_ascii(ch), loop);
    if (loop.leaving) return;
    dispatch(SCAN_HANDLERS, sizeof SCAN_HANDLERS / sizeof SCAN_HANDLERS[0], key.scan, loop);
    /* A terminal too short for the list area follows the highlight. */
    con_keep_in_view(loop.highlight_row, loop.highlight_row);
}

MainLoop& main_loop_state() {
    static MainLoop loop;
    return loop;
}

void main_loop() {
    MainLoop& loop = main_loop_state();
    main_loop_init(loop);
    while (!loop.leaving) {
        KeyPress key = kbd_read_key();
        key.shift = kbd_shift_state();
        flush_keyboard();
        main_loop_key(loop, key);
    }
}

void common_error_tail(const char* text) {
    show_error(text);
    show_message("Press menu Letter to activate.");
}
