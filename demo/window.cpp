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

/* The item kind a window's entries have: each view keeps its own window. */
int window_kind(const MainLoop& loop, const ListWindow& window) {
    if (&window == &loop.dir_window) return VIEW_DIR;
    if (&window == &loop.tree_window) return VIEW_TREE;
    if (&window == &loop.drive_window) return VIEW_DRIVES;
    return VIEW_NONE;
}

}  // namespace

ListWindow& current_window(MainLoop& loop) {
    /* VIEW_NONE shows nothing: its window is always empty, so a stale link
     * of a list already freed is never handed out. */
    static ListWindow none_window;
    switch (loop.view) {
    case VIEW_DIR: return loop.dir_window;
    case VIEW_TREE: return loop.tree_window;
    case VIEW_DRIVES: return loop.drive_window;
    default: none_window = ListWindow{}; return none_window;
    }
}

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

void draw_page(MainLoop& loop, ListWindow& window, void* from) {
    int kind = window_kind(loop, window);
    con_set_fg(14);  /* page lines are in the standard colours */
    clear_list_area(1, 3, 80, 24, 1);
    void* item = from;
    for (int row = LIST_TOP; row <= LIST_BOTTOM && item != nullptr; ++row) {
        con_goto(1, row);
        con_write(shown_item_line(item, kind));
        window.last_shown = item;
        item = item_next(kind, item);
    }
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
