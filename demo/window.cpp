// SPDX-License-Identifier: MIT
/* List windows and page drawing: which window and item kind belong to a
 * view, the links of each list, the page draw of the list area and the path
 * line of the highlighted tree node.  A window owns nothing; its links are
 * valid only while its view is shown, so VIEW_NONE gets an empty window and
 * every routine here treats a null link as an empty list. */
#include <cstring>

#include "demo/demo.h"

namespace {

const char* const PATH_TOO_LONG = "*PATH TOO LONG*";

/* A name the machine can take for a directory.  Separators, a name of dots
 * alone, wildcards and the other characters no name may hold would make
 * the node's path text name another directory, or none. */
bool is_directory_name(const char* name) {
    const auto* text = reinterpret_cast<const unsigned char*>(name);
    for (const unsigned char* c = text; *c != 0; ++c)
        if (*c < 0x20 || *c == 0x7F || std::strchr("\\/:*?\"<>|", *c) != nullptr) return false;
    return std::strspn(name, ".") != std::strlen(name);
}

/* True when some node from node up to the root has such a name. */
bool path_has_bad_name(const DirNode* node) {
    for (const DirNode* p = node; p != nullptr && p->prev != nullptr; p = p->parent)
        if (!is_directory_name(p->name)) return true;
    return false;
}

}  // namespace

ListWindow& view_window(MainLoop& loop, int kind) {
    /* VIEW_NONE shows nothing: its window is always empty, so a stale link
     * of a list already freed is never handed out. */
    static ListWindow none_window;
    switch (kind) {
    case VIEW_DIR: return loop.dir_window;
    case VIEW_TREE: return loop.tree_window;
    case VIEW_DRIVES: return loop.drive_window;
    default: none_window = ListWindow{}; return none_window;
    }
}

ListWindow& current_window(MainLoop& loop) { return view_window(loop, loop.view); }

void* item_next(int kind, const void* item) {
    if (item == nullptr) return nullptr;
    switch (kind) {
    case VIEW_DIR: return static_cast<const FileEntry*>(item)->next;
    case VIEW_TREE: return static_cast<const DirNode*>(item)->next;
    case VIEW_DRIVES: return static_cast<const DriveRec*>(item)->next;
    default: return nullptr;
    }
}

void* item_prev(int kind, const void* item) {
    if (item == nullptr) return nullptr;
    switch (kind) {
    case VIEW_DIR: return static_cast<const FileEntry*>(item)->prev;
    case VIEW_TREE: return static_cast<const DirNode*>(item)->prev;
    case VIEW_DRIVES: return static_cast<const DriveRec*>(item)->prev;
    default: return nullptr;
    }
}

void draw_page(ListWindow& window, int kind, void* from) {
    con_set_fg(FG_LIST);
    clear_list_area();
    void* item = from;
    for (int row = LIST_TOP; row <= LIST_BOTTOM && item != nullptr; ++row) {
        con_goto(1, row);
        con_write(shown_item_line(item, kind));
        window.last_shown = item;
        item = item_next(kind, item);
    }
}

void show_list_at(MainLoop& loop, int kind, void* item) {
    loop.view = static_cast<int16_t>(kind);
    ListWindow& window = view_window(loop, kind);
    window.first_shown = item;
    window.highlighted = item;
    draw_page(window, kind, item);
    loop.highlight_row = LIST_TOP;
    if (item == nullptr) return;  /* an empty list: no bar */
    draw_item(item, LIST_TOP, kind, ITEM_HIGHLIGHTED);
    if (kind == VIEW_TREE) set_tree_path(loop);
}

void set_tree_path(MainLoop& loop) {
    const auto* node = static_cast<const DirNode*>(loop.tree_window.highlighted);
    if (node == nullptr) return;
    /* A path that does not fit current_path (the library gives none) must
     * not be listed as some other directory: the marker text makes a
     * following D or Enter fail with the usual error. */
    const char* path = node_path(node, loop.current_drive);
    if (path == nullptr || std::strlen(path) >= static_cast<size_t>(PATH_SIZE)) path = PATH_TOO_LONG;
    std::memcpy(loop.current_path, path, std::strlen(path) + 1);
    loop.path_has_bad_name = path != PATH_TOO_LONG && path_has_bad_name(node);
    show_path(loop.current_path);
}
