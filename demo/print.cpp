/* The demo program's P command: the shown directory list or tree on the
 * printer stream, a heading, one line per entry as on the screen, and a form
 * feed.  Each heading, line and the form feed is one group written by one
 * call, so that Retry at the critical prompt sends the group again from its
 * start.  printing_flag is 1 exactly while the groups are written. */
#include <cstdio>

#include "demo/demo.h"
#include "platform/disk.h"

namespace {

constexpr uint8_t PRINTER_READY = 0x80;

/* One group, repeated while the critical-error handler asks for a retry;
 * the stream's error state is put back in order before each repeat. */
void print_group(const char* text, const char* tail) {
    SysFile* printer = sys_printer();
    do {
        retry_flag = 0;
        sys_fprintf(printer, "%s%s", text, tail);
        if (retry_flag) sys_clearerr(printer);
    } while (retry_flag);
}

void print_dir(const MainLoop& loop, const char* cr) {
    print_group(dir_heading(loop.current_path), cr);
    const char* line_end = cr[0] != '\0' ? "\n\r" : "\n";
    for (const FileEntry* e = loop.dir_list; e != nullptr; e = e->next)
        print_group(item_line(e, VIEW_DIR), line_end);
}

void print_tree(const MainLoop& loop, const char* cr) {
    print_group(tree_heading(loop.current_drive), cr);
    const char* line_end = cr[0] != '\0' ? "\n\r" : "\n";
    for (const DirNode* n = loop.shown_tree; n != nullptr; n = n->next)
        print_group(item_line(n, VIEW_TREE), line_end);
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
    con_restore_rect(1, 25, 80, 25, loop.message_line_save);
    con_set_cursor(0);
    return upper_ascii(key) == 'Y' ? 1 : 0;
}

}  // namespace

const char* dir_heading(const char* path) {
    static char heading[PATH_SIZE + 32];
    std::snprintf(heading, sizeof heading, "Directory of %s:\n\n", path);
    return heading;
}

const char* tree_heading(int drive) {
    static char heading[40];
    std::snprintf(heading, sizeof heading, "Directory Tree of Drive %c:\n\n", static_cast<char>('A' + drive));
    return heading;
}

void command_print(MainLoop& loop) {
    con_save_rect(1, 25, 80, 25, loop.message_line_save);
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
        const char* cr = loop.append_cr != 0 ? "\r" : "";
        if (loop.view == VIEW_TREE)
            print_tree(loop, cr);
        else
            print_dir(loop, cr);
        print_group("\f", "");
    } else {
        con_bell();
    }
    con_restore_rect(1, 25, 80, 25, loop.message_line_save);
    printing_flag = 0;
}
