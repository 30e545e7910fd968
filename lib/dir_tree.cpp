// SPDX-License-Identifier: MIT
/* The directory tree scan: reads a whole drive into one flat list of
 * DirNode in depth-first pre-order, headed by the root "<ROOT>", each node
 * carrying its level, parent and next sibling; and frees such a list.
 * One directory is read to its end (a sorted sibling list) before any of
 * its sub-directories is searched, so only one search is open at a time.
 * Module state: scan_root, scan_depth (0 whenever no scan runs) and
 * scan_pattern, the search pattern of the directory being read. */
#include <cerrno>
#include <cstring>

#include "lib/ostrel.h"
#include "lib/retry.h"
#include "platform/disk.h"

DirNode* scan_root = nullptr;
int16_t scan_depth = 0;
char scan_pattern[160];

namespace {

constexpr size_t PATTERN_SIZE = sizeof scan_pattern;
constexpr size_t MAX_NAME = 12;
const char ALL_FILES[] = "*.*";

/* One call's sibling list.  Entries are appended as found; sorted stays
 * true while each one is not smaller than the last (the platform delivers
 * byte order, so that is the usual case) and the list is put in order once
 * at the end otherwise. */
struct SiblingList {
    DirNode* head;   // the root at the top level
    DirNode* tail;
    bool sorted;
};

/* strcmp compares as unsigned char and a prefix sorts first: the tree's
 * name order. */
bool in_order(const DirNode* a, const DirNode* b) { return std::strcmp(a->name, b->name) <= 0; }

DirNode* new_node(const char* name, int16_t level, DirNode* parent) {
    auto* n = static_cast<DirNode*>(sys_malloc(sizeof(DirNode)));
    if (!n) return nullptr;
    std::memset(n, 0, sizeof *n);
    std::memcpy(n->name, name, strnlen(name, MAX_NAME));
    n->level = level;
    n->parent = parent;
    return n;
}

void append(SiblingList& list, DirNode* n) {
    if (!list.head) {
        list.head = list.tail = n;
        return;
    }
    if (list.tail != scan_root && !in_order(list.tail, n)) list.sorted = false;
    list.tail->next = n;
    n->prev = list.tail;
    list.tail = n;
}

/* Stable merge of two next-chains; on equal names the left (earlier) wins. */
DirNode* merge(DirNode* left, DirNode* right) {
    DirNode head{};
    DirNode* tail = &head;
    while (left && right) {
        DirNode** take = in_order(left, right) ? &left : &right;
        tail->next = *take;
        tail = *take;
        *take = (*take)->next;
    }
    tail->next = left ? left : right;
    return head.next;
}

/* Stable bottom-up merge sort of a next-chain: bin i holds a sorted run of
 * 2^i nodes, always older than anything merged into it later.  A stable
 * sort by name gives exactly what inserting each entry before the first
 * strictly greater one gives, at O(n log n) and no allocation. */
DirNode* sort_chain(DirNode* chain) {
    DirNode* bins[64] = {};
    while (chain) {
        DirNode* carry = chain;
        chain = chain->next;
        carry->next = nullptr;
        size_t i = 0;
        for (; bins[i]; ++i) {
            carry = merge(bins[i], carry);
            bins[i] = nullptr;
        }
        bins[i] = carry;
    }
    DirNode* result = nullptr;
    for (DirNode* bin : bins) {
        if (bin) result = merge(bin, result);
    }
    return result;
}

/* Puts the list in name order (the root, if it heads the list, stays first)
 * and rebuilds prev and next_sibling from the order. */
void finish_order(SiblingList& list) {
    if (list.sorted || !list.head) return;
    bool has_root = list.head == scan_root;
    DirNode* first = has_root ? list.head->next : list.head;
    DirNode* sorted = sort_chain(first);
    DirNode* before = has_root ? list.head : nullptr;
    if (has_root) list.head->next = sorted;
    else list.head = sorted;
    for (DirNode* n = sorted; n; before = n, n = n->next) {
        n->prev = before;
        n->next_sibling = n->next;
    }
    list.tail = before;
    list.sorted = true;
}

void link_siblings(SiblingList& list) {
    for (DirNode* n = list.head; n; n = n->next) {
        if (n != scan_root) n->next_sibling = n->next;
    }
}

/* Out of memory anywhere: this level frees what it holds (its own list,
 * with every sub-list already spliced into it) and the scan is over. */
DirNode* abandon(DirNode* head) {
    free_dir_tree(head);
    scan_root = nullptr;
    scan_depth = 0;
    errno = ERR_NOT_ENOUGH_MEMORY;
    return nullptr;
}

}  // namespace

DirNode* build_dir_tree(int drive) { return scan_dir_level(drive, nullptr); }

/* With scan_depth 0: a new tree for the drive, returned as its root (the
 * root alone when the root directory cannot be searched).  Deeper: the
 * directory whose pattern stands in scan_pattern, returned as the list of
 * all its descendants (null when it has none or cannot be searched).
 *
 * Recursion is bounded by scan_pattern: each nested call appends a name of
 * at least one character and a backslash, and a directory is entered only
 * when its pattern fits in the 160-byte buffer, so there are at most
 * (160 - 7) / 2 + 1 = 77 frames of a few hundred bytes each. */
DirNode* scan_dir_level(int drive, DirNode* parent) {
    errno = 0;
    SiblingList list{nullptr, nullptr, true};
    if (scan_depth == 0) {
        DirNode* root = new_node("<ROOT>", 0, nullptr);
        if (!root) {
            scan_root = nullptr;
            return nullptr;
        }
        scan_root = root;
        list.head = list.tail = root;
        scan_pattern[0] = static_cast<char>('A' + drive);
        std::memcpy(scan_pattern + 1, ":\\*.*", 6);
    }

    FindBlock block;
    int found = retry_call([&] { return sys_find_first(scan_pattern, ATTR_DIRECTORY, &block); });
    if (found != 0 && scan_depth == 0) return list.head;

    ++scan_depth;
    const int16_t level = scan_depth;
    DirNode* const node_parent = scan_depth == 1 ? scan_root : parent;

    for (; found == 0; found = retry_call([&] { return sys_find_next(&block); })) {
        if (block.name[0] == '.' || block.attrib != ATTR_DIRECTORY) continue;
        block.name[sizeof block.name - 1] = '\0';
        DirNode* n = new_node(block.name, level, node_parent);
        if (!n) return abandon(list.head);
        append(list, n);
    }
    if (list.sorted) link_siblings(list);
    else finish_order(list);

    const size_t cut = std::strlen(scan_pattern) - (sizeof ALL_FILES - 1);
    DirNode* s = list.head == scan_root ? list.head->next : list.head;
    while (s) {
        DirNode* after = s->next;
        size_t length = std::strlen(s->name);
        // A directory whose pattern would not fit keeps its node, but is
        // not searched: it gets no children.
        if (cut + length + 1 + sizeof ALL_FILES <= PATTERN_SIZE) {
            std::memcpy(scan_pattern + cut, s->name, length);
            scan_pattern[cut + length] = '\\';
            std::memcpy(scan_pattern + cut + length + 1, ALL_FILES, sizeof ALL_FILES);
            DirNode* sub = scan_dir_level(drive, s);
            if (!scan_root) return abandon(list.head);
            if (sub) {
                s->next = sub;
                sub->prev = s;
                DirNode* last = sub;
                while (last->next) last = last->next;
                last->next = after;
                if (after) after->prev = last;
            }
        }
        s = after;
    }
    --scan_depth;
    return list.head;
}

/* Frees the node and every node after it; 0 for a null list.  Leaves errno
 * as it was. */
int free_dir_tree(DirNode* list) {
    if (!list) return 0;
    int saved = errno;
    while (list) {
        DirNode* next = list->next;
        sys_free(list);
        list = next;
    }
    errno = saved;
    return 1;
}
