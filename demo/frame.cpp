// SPDX-License-Identifier: MIT
/* The screen frame: the path line (row 2), the message and error lines
 * (row 25), blanking the list area, one list entry per row (file entry, tree
 * node or drive), the table of error texts, the keyboard flush and the
 * whole-key reading of the prompts that wait.
 * Every routine that draws in other colours ends with the standard ones
 * (BG_LIST, FG_LIST) in force, except draw_item, which leaves the
 * background of the state it drew. */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "demo/demo.h"

const char* const error_texts[ERR_CODE_COUNT] = {
    "System error 0",
    "Invalid function number",
    "No such file/path/printer",
    "Path not found",
    "Too many open files",
    "Permission denied",
    "Bad file number",
    "Memory core corrupt",
    "Not enough memory",
    "Invalid memory block address",
    "Invalid environment",
    "Invalid format",
    "Invalid access code",
    "Invalid data",
    "Unknown error",
    "No such device",
    "Can't remove current directory",
    "Not same device",
    "No more files",
    "Invalid argument",
    "Arg list too big",
    "Exec format error",
    "Cross-device link",
    "Invalid error",
    "Invalid error",
    "Invalid error",
    "Invalid error",
    "Invalid error",
    "Invalid error",
    "Invalid error",
    "Invalid error",
    "Invalid error",
    "Invalid error",
    "Math argument",
    "Result too large",
    "File already exists",
    "Possible deadlock",
};

char shown_char(char c) {
    bool acted_on = c == '\a' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    return acted_on ? '_' : c;
}

namespace {

/* Tree lines grow with the depth of the node; the printout and the list
 * rows take them whole, up to this size (far past the 80 columns of a row). */
constexpr size_t ITEM_LINE_SIZE = 1024;

/* text written on the row the cursor is on, as shown_char shows it. */
void write_on_row(const char* text) {
    char chunk[81];
    size_t n = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        chunk[n++] = shown_char(*c);
        if (n == sizeof chunk - 1 || c[1] == '\0') {
            chunk[n] = '\0';
            con_write(chunk);
            n = 0;
        }
    }
}

/* One line of row 2 or 25: the colours, the lead-in, the text, the rest of
 * the row blank. */
void write_line(int row, int bg, const char* lead, const char* text) {
    con_set_bg(bg);
    con_set_fg(FG_LINE);
    con_goto(1, row);
    con_write(lead);
    write_on_row(text ? text : "");
    con_clear_eol();
}

struct DriveKind {
    uint16_t flag;  /* 0: any non-zero dev_flags */
    const char* text;
};

/* Checked in order for a drive that is not a CD-ROM; first match wins. */
constexpr DriveKind DRIVE_KINDS[] = {
    {0x1000, "Remote/Network"},
    {0x0200, "Local & Shared"},
    {0x8000, "Substituted"},
    {0, "Local"},
};

}  // namespace

void standard_colours() {
    con_set_bg(BG_LIST);
    con_set_fg(FG_LIST);
}

void save_message_line(uint8_t* saved) { con_save_rect(1, MESSAGE_ROW, CON_COLS, MESSAGE_ROW, saved); }

void restore_message_line(const uint8_t* saved) {
    con_restore_rect(1, MESSAGE_ROW, CON_COLS, MESSAGE_ROW, saved);
    con_keep_column_in_view(0);
}

void keep_line_end_in_view() { con_keep_column_in_view(con_where_x() - 1); }

void draw_error_line(const char* line) {
    con_set_bg(BG_ERROR);
    con_set_fg(FG_LINE);
    con_goto(1, MESSAGE_ROW);
    con_write(line);
    keep_line_end_in_view();
    con_clear_eol();
}

void show_path(const char* text) {
    write_line(PATH_ROW, BG_LINE, " ", text);
    standard_colours();
}

void show_message(const char* text) {
    write_line(MESSAGE_ROW, BG_LINE, " MSG: ", text);
    standard_colours();
}

const char* error_line_text(const char* text, int code) {
    static char line[320];
    bool known = code >= 0 && code < ERR_CODE_COUNT;
    std::snprintf(line, sizeof line, " ERR: %.200s%s%s / Press \x11\xC4\xD9", text ? text : "",
                  known ? " : " : "", known ? error_texts[code] : "");
    return line;
}

void show_error(const char* text) {
    int code = errno;
    uint8_t saved[ROW_BYTES];
    save_message_line(saved);
    draw_error_line(error_line_text(text, code));
    con_bell();
    con_delay(100);
    con_bell();
    wait_for_key(13);
    restore_message_line(saved);
    standard_colours();
    errno = code;
}

void clear_list_area() {
    con_window(1, LIST_TOP, CON_COLS, LIST_BOTTOM);
    con_set_bg(BG_LIST);
    con_clear();
    con_window(1, 1, CON_COLS, CON_ROWS);
}

const char* drive_kind_text(const DriveRec* drive) {
    if (drive->cd_flag != 0) return "CD Rom";
    if (drive->dev_flags == 0) return "Unknown";
    for (const DriveKind& kind : DRIVE_KINDS)
        if (kind.flag == 0 || (drive->dev_flags & kind.flag) != 0) return kind.text;
    return "Local";
}

const char* item_line(const void* item, int kind) {
    static char line[ITEM_LINE_SIZE];
    line[0] = '\0';
    if (item == nullptr) return line;
    switch (kind) {
    case VIEW_DIR: {
        const auto* e = static_cast<const FileEntry*>(item);
        std::snprintf(line, sizeof line, " %-8s  %-4s    %s    %s   %9ld    %s", e->name, e->ext,
                      e->time_text, e->date_text, static_cast<long>(e->size), attr_text(e));
        break;
    }
    case VIEW_TREE: {
        const auto* n = static_cast<const DirNode*>(item);
        const char* prefix = tree_prefix(n);
        std::snprintf(line, sizeof line, " %s%s", prefix ? prefix : "", n->name);
        break;
    }
    case VIEW_DRIVES: {
        const auto* d = static_cast<const DriveRec*>(item);
        char letter = d->drive < 0 ? '?' : static_cast<char>('A' + d->drive);
        std::snprintf(line, sizeof line, " %c:  location: %s", letter, drive_kind_text(d));
        break;
    }
    default: break;
    }
    return line;
}

const char* shown_item_line(const void* item, int kind) {
    static char shown[ITEM_LINE_SIZE];
    std::snprintf(shown, sizeof shown, "%s", item_line(item, kind));
    for (char* c = shown; *c != '\0'; ++c) *c = shown_char(*c);
    return shown;
}

void draw_item(const void* item, int row, int kind, int state) {
    con_set_bg(state == ITEM_HIGHLIGHTED ? BG_HIGHLIGHT : BG_LIST);
    con_goto(1, row);
    const char* line = kind >= VIEW_DIR && kind <= VIEW_DRIVES && item != nullptr ? shown_item_line(item, kind) : "";
    con_write(line);
    /* A line as wide as the row or wider has written every cell of it, its
     * end over its beginning; a clear from where it stopped would wipe what
     * shows of that beginning, which the plain page keeps. */
    if (std::strlen(line) < CON_COLS) con_clear_eol();
}

int read_whole_key() {
    int ch = con_get_key();
    if (ch == 0) return EXTENDED_KEY + con_get_key();
    return ch;
}

void wait_for_key(int code) {
    while (read_whole_key() != code) {
    }
}

int upper_ascii(int ch) { return ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch; }

size_t entry_file_name(const FileEntry* entry, char* out) {
    const char* name = entry->name[0] == '\\' ? entry->name + 1 : entry->name;  /* "\.." */
    size_t name_len = strnlen(name, sizeof entry->name - 1);
    size_t ext_len = entry->ext[0] == '.' ? strnlen(entry->ext, sizeof entry->ext - 1) : 0;
    std::memcpy(out, name, name_len);
    std::memcpy(out + name_len, entry->ext, ext_len);
    out[name_len + ext_len] = '\0';
    return name_len + ext_len;
}

void flush_keyboard() {
    while (con_poll_key()) {
    }
}
