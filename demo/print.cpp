// SPDX-License-Identifier: MIT
/* The demo program's P command: the shown directory list or tree on the
 * printer stream, a heading, one line per entry as on the screen, and a form
 * feed.  Each heading, line and the form feed is one group written by one
 * call, so that Retry at the critical prompt sends the group again from its
 * start.  printing_flag is 1 exactly while the groups are written. */
#include <cstdio>
#include <string>

#include "demo/demo.h"
#include "lib/retry.h"
#include "platform/disk.h"

namespace {

constexpr uint8_t PRINTER_READY = 0x80;

/* One group: text as the screen shows it, then tail (line feeds, carriage
 * returns, the form feed) as it is; repeated while the critical-error
 * handler asks for a retry, the stream's error state put back in order
 * before each repeat. */
void print_group(const char* text, const char* tail) {
    SysFile* printer = sys_printer();
    std::string shown = text;
    for (char& c : shown) c = shown_char(c);
    retry_call([&] {
        int written = sys_fprintf(printer, "%s%s", shown.c_str(), tail);
        if (retry_flag) sys_clearerr(printer);
        return written;
    });
}

/* The heading and one line per entry of the list of the kind from head on. */
void print_list(int kind, const void* head, const char* heading, const char* cr) {
    print_group(heading, cr[0] != '\0' ? "\n\n\r" : "\n\n");
    const char* line_end = cr[0] != '\0' ? "\n\r" : "\n";
    for (const void* item = head; item != nullptr; item = item_next(kind, item))
        print_group(item_line(item, kind), line_end);
}

/* Y/N with the cursor on the arrow; every answer but Y means no. */
int ask_append_cr(MainLoop& loop) {
    con_set_cursor(1);
    con_bell();
    show_message("Print - Append CR to each line (Y/N)? \x11");
    con_goto(con_where_x() - 1, con_where_y());
    /* An extended key is read whole: its scan code must not reach a later
     * prompt (scan 82, Ins, would read as R at the critical prompt). */
    int key = read_whole_key();
    restore_message_line(loop.message_line_save);
    con_set_cursor(0);
    return upper_ascii(key) == 'Y' ? 1 : 0;
}

}  // namespace

const char* dir_heading(const char* path) {
    static char heading[PATH_SIZE + 32];
    std::snprintf(heading, sizeof heading, "Directory of %s:", path);
    return heading;
}

const char* tree_heading(int drive) {
    static char heading[40];
    std::snprintf(heading, sizeof heading, "Directory Tree of Drive %c:", static_cast<char>('A' + drive));
    return heading;
}

void command_print(MainLoop& loop) {
    save_message_line(loop.message_line_save);
    if (loop.view == VIEW_DIR || loop.view == VIEW_TREE) {
        if ((sys_printer_status() & PRINTER_READY) == 0) {
            con_bell();
            show_error("Printer NOT ready");
            printing_flag = 0;
            return;
        }
        loop.append_cr = static_cast<int16_t>(ask_append_cr(loop));
    }
    if (loop.view == VIEW_DIR || loop.view == VIEW_TREE) {
        show_message("Printing . . .");
        printing_flag = 1;
        long_operation_begin(OP_PRINT);
        const char* cr = loop.append_cr != 0 ? "\r" : "";
        if (loop.view == VIEW_TREE)
            print_list(VIEW_TREE, loop.shown_tree, tree_heading(loop.current_drive), cr);
        else
            print_list(VIEW_DIR, loop.dir_list, dir_heading(loop.current_path), cr);
        print_group("", "\f");
        long_operation_end();
    } else {
        con_bell();
    }
    restore_message_line(loop.message_line_save);
    printing_flag = 0;
}
