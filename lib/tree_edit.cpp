// SPDX-License-Identifier: MIT
/* In-memory editing of a tree list: insert a directory node in its sorted
 * place among a parent's children, delete a node without children.  Both
 * keep every tree-list invariant (pre-order, levels, parent, next_sibling,
 * sibling name order) and touch no disk.  errno is 0 on entry, 13 for a
 * refused argument, 8 when no node can be had; a failure changes nothing. */
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "lib/ostrel.h"
#include "lib/upper_case.h"
#include "platform/disk.h"

namespace {

constexpr size_t MAX_NAME = 12;

bool has_children(const DirNode* node) { return node->next && node->next->level > node->level; }

/* Puts n into the list right after at. */
void link_after(DirNode* at, DirNode* n) {
    n->prev = at;
    n->next = at->next;
    if (n->next) n->next->prev = n;
    at->next = n;
}

/* The last node of the node's sub-tree (the node itself when it has none). */
DirNode* subtree_end(DirNode* node) {
    DirNode* end = node;
    while (end->next && end->next->level > node->level) end = end->next;
    return end;
}

}  // namespace

/* A new child of parent named name in upper case (a-z only), in name order
 * among the children; an equal name goes after the existing child's whole
 * sub-tree.  Null with errno 13 for a null argument, a name over 12
 * characters, or a parent already at the deepest level a level can hold. */
DirNode* insert_dir_node(DirNode* parent, const char* name) {
    errno = 0;
    if (!parent || !name || strnlen(name, MAX_NAME + 1) > MAX_NAME || parent->level == INT16_MAX) {
        errno = ERR_INVALID_DATA;
        return nullptr;
    }
    auto* n = static_cast<DirNode*>(sys_malloc(sizeof(DirNode)));
    if (!n) {
        errno = ERR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    std::memset(n, 0, sizeof *n);
    std::memcpy(n->name, name, std::strlen(name));
    upper_case(n->name, sizeof n->name);
    n->level = static_cast<int16_t>(parent->level + 1);
    n->parent = parent;

    if (!has_children(parent)) {
        link_after(parent, n);
        return n;
    }
    DirNode* before = nullptr;  // the child before k
    for (DirNode* k = parent->next;; before = k, k = k->next_sibling) {
        // strcmp compares as unsigned char, a prefix first: the tree's name order.
        if (std::strcmp(n->name, k->name) < 0) {
            link_after(k->prev, n);
            n->next_sibling = k;
            if (before) before->next_sibling = n;
            return n;
        }
        if (!k->next_sibling) {
            k->next_sibling = n;
            link_after(subtree_end(k), n);
            return n;
        }
    }
}

/* Unlinks and frees a node without children; returns the node now in its
 * place (its successor, else its predecessor).  Null with errno 13 for a
 * null node, the root, or a node with children. */
DirNode* delete_dir_node(DirNode* node) {
    errno = 0;
    if (!node || has_children(node) || !node->prev) {
        errno = ERR_INVALID_DATA;
        return nullptr;
    }
    DirNode* before = node->prev;
    while (before && before->level > node->level) before = before->prev;
    DirNode* previous_sibling = before && before->level == node->level ? before : nullptr;
    DirNode* next_sibling = node->next && node->next->level == node->level ? node->next : nullptr;

    DirNode* predecessor = node->prev;
    DirNode* successor = node->next;
    predecessor->next = successor;
    if (successor) successor->prev = predecessor;
    if (previous_sibling) previous_sibling->next_sibling = next_sibling;
    sys_free(node);
    return successor ? successor : predecessor;
}
