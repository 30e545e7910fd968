// SPDX-License-Identifier: MIT
/* The demo program's Ins and Del commands: in-memory edits of the shown
 * directory list or tree through the library's edit operations; nothing is
 * created or removed on the disk.  A typed name goes into fixed buffers (9
 * and 5 bytes for a file entry, 14 for a directory) and is bounded by the
 * line reader.  A directory name is taken as typed, as the library's insert
 * takes it: a node whose name no directory can have fails when it is listed
 * (see set_tree_path).  A file entry with a control character is refused.
 * Esc or Ctrl+C at a prompt ends it unchanged. */
#include <cerrno>
#include <cstring>

#include "demo/demo.h"
#include "platform/disk.h"

namespace {

const char* const FILE_PROMPT = "Enter filename as <8 max chars><space><.><3 max chars> : ";
const char* const DIR_PROMPT = "Enter directory name as <8 max chars><[.]><[3 max chars]> : ";
const char* const DIR_INSERT_FAILED = "Failed to add directory!";

/* Reads the words of one prompt on the path line; the count read, or -1
 * when the user cancelled.  The echo is in the path line's colours. */
int read_words(const char* prompt, char* const words[], const int widths[], int count) {
    show_path(prompt);
    con_goto(2 + static_cast<int>(std::strlen(prompt)), PATH_ROW);
    con_set_cursor(2);
    con_set_bg(BG_LINE);
    con_set_fg(FG_LINE);
    int n = con_scan_words(words, widths, count);
    standard_colours();
    con_set_cursor(0);
    con_flush_line();
    return n;
}

/* Control characters never make a file entry's name. */
bool has_control(const char* text) {
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c)
        if (*c < 0x20 || *c == 0x7F) return true;
    return false;
}

/* The row on which the page from first shows target, or 0 when it is not
 * on the page. */
int row_of(int kind, const void* first, const void* target) {
    int row = LIST_TOP;
    for (const void* item = first; item != nullptr && row <= LIST_BOTTOM; item = item_next(kind, item), ++row)
        if (item == target) return row;
    return 0;
}

/* After a delete: the page from first_shown with the highlight on its row. */
void redraw_after_delete(MainLoop& loop, ListWindow& window, int kind) {
    draw_page(window, kind, window.first_shown);
    int row = row_of(kind, window.first_shown, window.highlighted);
    if (row == 0) {  // not reachable with sound links; keep the highlight visible
        show_list_at(loop, kind, window.highlighted);
        return;
    }
    loop.highlight_row = static_cast<int16_t>(row);
    draw_item(window.highlighted, row, kind, ITEM_HIGHLIGHTED);
}

void insert_file(MainLoop& loop) {
    FileEntry* entry = static_cast<FileEntry*>(sys_malloc(sizeof(FileEntry)));
    if (entry == nullptr) {
        errno = ERR_NOT_ENOUGH_MEMORY;
        common_error_tail("Can't Insert!");
        return;
    }
    std::memset(entry, 0, sizeof *entry);
    char* const words[] = {entry->name, entry->ext};
    const int widths[] = {8, 4};
    if (read_words(FILE_PROMPT, words, widths, 2) != 2) {
        sys_free(entry);
        show_path(loop.current_path);
        return;
    }
    std::memcpy(entry->time_text, "00:00 am", 9);
    std::memcpy(entry->date_text, "00-00-00", 9);
    entry->attr = 0;
    entry->size = 1000;
    bool typed_ok = !has_control(entry->name) && !has_control(entry->ext);
    FileEntry* head = typed_ok ? insert_file_entry(loop.dir_list, entry) : nullptr;
    if (head == nullptr) {
        sys_free(entry);  // a refused entry stays the caller's
        errno = typed_ok ? ERR_PERMISSION_DENIED : ERR_INVALID_DATA;
        common_error_tail("Insert Failed");
        return;
    }
    loop.dir_list = head;
    show_list_at(loop, VIEW_DIR, head);
    show_path(loop.current_path);
}

void insert_dir(MainLoop& loop) {
    char word[14] = {};
    char* const words[] = {word};
    const int widths[] = {13};
    if (read_words(DIR_PROMPT, words, widths, 1) != 1) {
        show_path(loop.current_path);
        return;
    }
    DirNode* node = insert_dir_node(static_cast<DirNode*>(loop.tree_window.highlighted), word);
    if (node == nullptr) {
        common_error_tail(DIR_INSERT_FAILED);
        return;
    }
    show_list_at(loop, VIEW_TREE, node);
}

void delete_file(MainLoop& loop) {
    ListWindow& window = loop.dir_window;
    FileEntry* entry = static_cast<FileEntry*>(window.highlighted);
    if (entry == nullptr) return;  // the emptied view: nothing to delete
    if ((entry->attr & ATTR_DIRECTORY) != 0) {
        errno = ERR_PERMISSION_DENIED;
        common_error_tail("Can't delete directory!");
        return;
    }
    if (entry == loop.dir_list) loop.dir_list = entry->next;
    if (entry == window.first_shown) window.first_shown = entry->next != nullptr ? entry->next : entry->prev;
    window.highlighted = delete_file_entry(entry);
    clear_list_area();
    if (window.highlighted == nullptr) {
        window.first_shown = nullptr;
        window.last_shown = nullptr;
        loop.dir_list = nullptr;
        show_message("No more files!");
        return;
    }
    redraw_after_delete(loop, window, VIEW_DIR);
}

void delete_dir(MainLoop& loop) {
    ListWindow& window = loop.tree_window;
    DirNode* node = static_cast<DirNode*>(window.highlighted);
    if (node == nullptr) return;
    DirNode* replacement = node->next != nullptr ? node->next : node->prev;
    bool was_first = node == window.first_shown;
    DirNode* taken_place = delete_dir_node(node);
    if (taken_place == nullptr) {
        errno = ERR_PERMISSION_DENIED;
        common_error_tail("Can't delete this directory!");
        return;
    }
    if (was_first) window.first_shown = replacement;
    window.highlighted = taken_place;
    clear_list_area();
    redraw_after_delete(loop, window, VIEW_TREE);
    set_tree_path(loop);
}

}  // namespace

void command_insert(MainLoop& loop) {
    if (loop.view == VIEW_DIR)
        insert_file(loop);
    else if (loop.view == VIEW_TREE)
        insert_dir(loop);
}

void command_delete(MainLoop& loop) {
    if (loop.view == VIEW_DIR)
        delete_file(loop);
    else if (loop.view == VIEW_TREE)
        delete_dir(loop);
}
