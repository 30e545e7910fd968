// SPDX-License-Identifier: MIT
/* Text builders over a tree list: the full path of a node ("C:\DOS\UTIL\",
 * always ending in a backslash) and the box-drawing prefix that makes a
 * flat list read as a tree.  Each returns its own static buffer, valid until
 * its next call; neither touches the disk or the tree.  The root is the node
 * without a prev.  Neither buffer is ever overrun: an overlong path gives
 * null, a prefix deeper than the buffer keeps its rightmost columns. */
#include <cstring>

#include "lib/ostrel.h"

namespace {

constexpr size_t PATH_SIZE = 80;     // including the NUL
constexpr size_t PREFIX_SIZE = 160;  // including the NUL
constexpr int COLUMN_WIDTH = 3;
// 52 columns and the trailing space are 157 characters; 53 would need 161.
constexpr int MAX_COLUMNS = static_cast<int>((PREFIX_SIZE - 2) / COLUMN_WIDTH);

char path_buffer[PATH_SIZE];
char prefix_buffer[PREFIX_SIZE];

const char OWN_TEE[] = " \xC7\xC4";     // more siblings follow
const char OWN_ELBOW[] = " \xD3\xC4";   // last child
const char ANCESTOR_LINE[] = " \xBA ";  // the ancestor has siblings below
const char ANCESTOR_GAP[] = "   ";      // the ancestor was a last child

size_t name_length(const DirNode* node) { return strnlen(node->name, sizeof node->name - 1); }

}  // namespace

/* The path of the node's directory: drive part, then each name from the
 * top down, each followed by a backslash.  Null for a null node, and null
 * when the text would not fit in 79 characters (the caller reports that).
 * Measured first, then written right to left, so it costs one walk up per
 * pass and never moves text. */
const char* node_path(const DirNode* node, int drive) {
    if (!node) return nullptr;
    size_t length = 3;
    for (const DirNode* p = node; p && p->prev; p = p->parent) {
        length += name_length(p) + 1;
        if (length > PATH_SIZE - 1) return nullptr;  // also ends a walk on a broken chain
    }
    path_buffer[0] = static_cast<char>('A' + drive);
    path_buffer[1] = ':';
    path_buffer[2] = '\\';
    path_buffer[length] = '\0';
    size_t end = length;
    for (const DirNode* p = node; p && p->prev; p = p->parent) {
        size_t n = name_length(p);
        end -= n + 1;
        std::memcpy(path_buffer + end, p->name, n);
        path_buffer[end + n] = '\\';
    }
    return path_buffer;
}

/* Three characters per level, the node's own piece rightmost, then one
 * space; the root gets the empty text.  A node deeper than 52 levels keeps
 * its own rightmost 52 columns, the ones that meet its name. */
const char* tree_prefix(const DirNode* node) {
    if (!node) return nullptr;
    if (!node->prev) {
        prefix_buffer[0] = '\0';
        return prefix_buffer;
    }
    int columns = node->level > 0 ? node->level : 0;
    if (columns > MAX_COLUMNS) columns = MAX_COLUMNS;
    size_t width = static_cast<size_t>(columns * COLUMN_WIDTH);
    std::memset(prefix_buffer, ' ', width);  // a chain that ends early leaves blank columns
    prefix_buffer[width] = ' ';
    prefix_buffer[width + 1] = '\0';

    const DirNode* p = node;
    for (int column = columns - 1; column >= 0 && p && p->prev; --column, p = p->parent) {
        const char* piece = p == node ? (p->next_sibling ? OWN_TEE : OWN_ELBOW)
                                      : (p->next_sibling ? ANCESTOR_LINE : ANCESTOR_GAP);
        std::memcpy(prefix_buffer + column * COLUMN_WIDTH, piece, COLUMN_WIDTH);
    }
    return prefix_buffer;
}
