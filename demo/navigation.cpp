// SPDX-License-Identifier: MIT
/* The cursor keys of the list views: one-row moves that scroll the list
 * area as one block, page moves, Home and End, and in the tree view Left to
 * the parent and Right to the next node of another depth.
 * Invariant kept: the highlighted entry stands highlight_row - 3 entries
 * after first_shown, with highlight_row from 3 to 24.  At a boundary, in a
 * view a key does not serve, or with an empty window a key does nothing. */
#include "demo/demo.h"

namespace {

constexpr int PAGE = LIST_BOTTOM - LIST_TOP + 1;   /* 22 rows */

bool is_list_view(int view) { return view == VIEW_DIR || view == VIEW_TREE || view == VIEW_DRIVES; }
bool pages(int view) { return view == VIEW_DIR || view == VIEW_TREE; }

void* list_head(const MainLoop& loop) {
    switch (loop.view) {
    case VIEW_DIR: return loop.dir_list;
    case VIEW_TREE: return loop.shown_tree;
    case VIEW_DRIVES: return loop.drive_list;
    default: return nullptr;
    }
}

/* Ends every move: the tree view shows the highlighted node's path. */
void after_move(MainLoop& loop) {
    if (loop.view == VIEW_TREE) set_tree_path(loop);
}

/* Page lines from first_shown, rows 3 to 24, without clearing first and
 * without touching last_shown.  With clear_rows each row is drawn as a
 * plain entry, blanked to its end (the tree redraw of Left and Right). */
void write_lines(MainLoop& loop, bool clear_rows) {
    int kind = loop.view;
    void* item = current_window(loop).first_shown;
    con_set_bg(BG_LIST);
    for (int row = LIST_TOP; row <= LIST_BOTTOM && item != nullptr; ++row) {
        if (clear_rows) {
            draw_item(item, row, kind, ITEM_PLAIN);
        } else {
            con_goto(1, row);
            con_write(shown_item_line(item, kind));
        }
        item = item_next(kind, item);
    }
}

void highlight(MainLoop& loop) { draw_item(current_window(loop).highlighted, loop.highlight_row, loop.view, ITEM_HIGHLIGHTED); }

void unhighlight(MainLoop& loop) { draw_item(current_window(loop).highlighted, loop.highlight_row, loop.view, ITEM_PLAIN); }

/* Moves a link one step; a link at the end of its list stays. */
void step_next(int kind, void*& link) {
    if (void* n = item_next(kind, link)) link = n;
}
void step_prev(int kind, void*& link) {
    if (void* p = item_prev(kind, link)) link = p;
}

/* The window's first and last shown entries moved by rows (up when
 * negative), each stopping at its list's end. */
void scroll_window(ListWindow& w, int kind, int rows) {
    for (; rows < 0; ++rows) {
        step_prev(kind, w.first_shown);
        step_prev(kind, w.last_shown);
    }
    for (; rows > 0; --rows) {
        step_next(kind, w.first_shown);
        step_next(kind, w.last_shown);
    }
}

}  // namespace

void key_up(MainLoop& loop) {
    if (!is_list_view(loop.view)) return;
    ListWindow& w = current_window(loop);
    void* prev = item_prev(loop.view, w.highlighted);
    if (prev == nullptr) return;
    unhighlight(loop);
    if (loop.highlight_row <= LIST_TOP) {
        con_move_rect(1, LIST_TOP, CON_COLS, LIST_BOTTOM - 1, 1, LIST_TOP + 1);
        scroll_window(w, loop.view, -1);
    } else {
        --loop.highlight_row;
    }
    w.highlighted = prev;
    highlight(loop);
    after_move(loop);
}

void key_down(MainLoop& loop) {
    if (!is_list_view(loop.view)) return;
    ListWindow& w = current_window(loop);
    void* next = item_next(loop.view, w.highlighted);
    if (next == nullptr) return;
    unhighlight(loop);
    if (loop.highlight_row >= LIST_BOTTOM) {
        con_move_rect(1, LIST_TOP + 1, CON_COLS, LIST_BOTTOM, 1, LIST_TOP);
        scroll_window(w, loop.view, 1);
    } else {
        ++loop.highlight_row;
    }
    w.highlighted = next;
    highlight(loop);
    after_move(loop);
}

void key_page_up(MainLoop& loop) {
    if (!pages(loop.view)) return;
    ListWindow& w = current_window(loop);
    int kind = loop.view;
    if (w.highlighted == nullptr || item_prev(kind, w.first_shown) == nullptr) return;
    clear_list_area();
    for (int i = 0; i < PAGE && item_prev(kind, w.first_shown) != nullptr; ++i) {
        w.first_shown = item_prev(kind, w.first_shown);
        step_prev(kind, w.last_shown);
        step_prev(kind, w.highlighted);
    }
    write_lines(loop, false);
    highlight(loop);
    after_move(loop);
}

void key_page_down(MainLoop& loop) {
    if (!pages(loop.view)) return;
    ListWindow& w = current_window(loop);
    int kind = loop.view;
    if (w.highlighted == nullptr || item_next(kind, w.last_shown) == nullptr) return;
    clear_list_area();
    /* The highlight normally stands above last_shown; should a stale
     * last_shown lie above it, the page stops where the highlight meets
     * the end, so the two never part. */
    for (int i = 0; i < PAGE && item_next(kind, w.last_shown) != nullptr &&
                    item_next(kind, w.highlighted) != nullptr;
         ++i) {
        w.last_shown = item_next(kind, w.last_shown);
        step_next(kind, w.first_shown);
        w.highlighted = item_next(kind, w.highlighted);
    }
    write_lines(loop, false);
    highlight(loop);
    after_move(loop);
}

void key_home(MainLoop& loop) {
    if (!pages(loop.view)) return;
    ListWindow& w = current_window(loop);
    void* head = list_head(loop);
    if (w.highlighted == nullptr || head == nullptr || item_prev(loop.view, w.first_shown) == nullptr) return;
    show_list_at(loop, loop.view, head);
}

void key_end(MainLoop& loop) {
    if (!pages(loop.view)) return;
    ListWindow& w = current_window(loop);
    int kind = loop.view;
    if (w.highlighted == nullptr || item_next(kind, w.last_shown) == nullptr) return;
    clear_list_area();
    void* last = w.highlighted;
    while (void* n = item_next(kind, last)) last = n;
    void* first = last;
    for (int i = 0; i < PAGE - 1; ++i) {
        void* p = item_prev(kind, first);
        if (p == nullptr) break;
        first = p;
    }
    w.first_shown = first;
    con_set_bg(BG_LIST);
    int row = LIST_TOP;
    for (void* item = first; item != nullptr && row <= LIST_BOTTOM; item = item_next(kind, item), ++row) {
        con_goto(1, row);
        con_write(shown_item_line(item, kind));
        w.last_shown = item;
        w.highlighted = item;
        loop.highlight_row = static_cast<int16_t>(row);
    }
    highlight(loop);
    after_move(loop);
}

void key_left(MainLoop& loop) {
    if (loop.view != VIEW_TREE) return;
    ListWindow& w = current_window(loop);
    auto* node = static_cast<DirNode*>(w.highlighted);
    if (node == nullptr || node->parent == nullptr) return;
    /* The parent stands before its descendants: walk back to it, counting
     * rows, before anything is drawn. */
    int row = loop.highlight_row;
    const DirNode* p = node;
    while (p != nullptr && p != node->parent) {
        p = p->prev;
        --row;
    }
    if (p == nullptr) return;
    unhighlight(loop);
    if (row < LIST_TOP) {
        clear_list_area();
        scroll_window(w, VIEW_TREE, row - LIST_TOP);
        row = LIST_TOP;
    }
    loop.highlight_row = static_cast<int16_t>(row);
    write_lines(loop, true);
    w.highlighted = node->parent;
    highlight(loop);
    after_move(loop);
}

void key_right(MainLoop& loop) {
    if (loop.view != VIEW_TREE) return;
    ListWindow& w = current_window(loop);
    auto* node = static_cast<DirNode*>(w.highlighted);
    if (node == nullptr || node->next == nullptr) return;
    unhighlight(loop);
    int row = loop.highlight_row + 1;
    DirNode* found = node->next;
    while (found != nullptr && found->level == node->level) {
        found = found->next;
        ++row;
    }
    if (found == nullptr) {
        highlight(loop);
        key_down(loop);
        return;
    }
    if (row > LIST_BOTTOM) {
        clear_list_area();
        scroll_window(w, VIEW_TREE, row - LIST_BOTTOM);
        row = LIST_BOTTOM;
    }
    loop.highlight_row = static_cast<int16_t>(row);
    write_lines(loop, true);
    w.highlighted = found;
    highlight(loop);
    after_move(loop);
}
