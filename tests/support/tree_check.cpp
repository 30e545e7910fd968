// SPDX-License-Identifier: MIT
/* Invariant checker for tree lists.  The expected parent and next_sibling
 * of every node are recomputed from the sequence of levels alone, with a
 * path of the last node per level, and compared with the stored links; the
 * strict form also demands the root and the sibling name order.  Uses only
 * the standard library (compiled into the fuzz target as well). */
#include "tests/support/tree_check.h"

#include "platform/disk.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace tree_check {
namespace {

// The name is copied as 16 bytes into a zeroed 17-byte buffer, so a name that lacks its
// terminator, itself one of the faults reported here, still prints as a bounded string.
std::string fault(size_t index, const DirNode* node, const char* what) {
    char name[17] = {};
    std::memcpy(name, node->name, 16);
    char text[160];
    std::snprintf(text, sizeof text, "node %zu (\"%s\", level %d): %s", index, name, node->level, what);
    return text;
}

/* Byte by byte as unsigned values; a prefix sorts first. */
int name_order(const char* a, const char* b) {
    for (size_t i = 0;; ++i) {
        unsigned ca = static_cast<unsigned char>(a[i]);
        unsigned cb = static_cast<unsigned char>(b[i]);
        // Signed chars would put a byte such as 0x80 before 'A'; unsigned it sorts after. "AB"
        // against "ABC" differs at index 2, where 0 < 'C' gives -1.
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

// Order matters: the first walk proves that the list ends, the level pass bounds the levels, and
// only then does the link pass use levels as indices into path.
std::string check(const DirNode* list, bool strict) {
    if (!list) return strict ? "null list" : "";

    std::vector<const DirNode*> nodes;
    std::unordered_map<const DirNode*, size_t> seen;
    for (const DirNode* n = list; n; n = n->next) {
        // emplace refuses a key it already holds, so a loop is caught on the first repeated node.
        // The map also gives each node's index for the sibling table below.
        if (!seen.emplace(n, nodes.size()).second) return fault(nodes.size(), n, "next leads back to an earlier node");
        nodes.push_back(n);
    }

    const DirNode* first = nodes[0];
    if (first->prev) return fault(0, first, "first node has a prev");
    if (first->parent) return fault(0, first, "first node has a parent");
    if (strict) {
        if (first->level != 0) return fault(0, first, "root level is not 0");
        // Seven bytes take in the terminating zero, so a longer name that starts with <ROOT> is
        // refused.
        if (std::memcmp(first->name, "<ROOT>", 7) != 0) return fault(0, first, "root is not named <ROOT>");
    } else if (first->level != 0 && first->level != 1) {
        return fault(0, first, "first level is neither 0 nor 1");
    }

    for (size_t i = 0; i < nodes.size(); ++i) {
        const DirNode* n = nodes[i];
        const void* end = std::memchr(n->name, 0, sizeof n->name);
        // The zero may stand at offset 12 at the latest: "FILENAME.TXT" (8 + 1 + 3) just passes.
        if (!end || static_cast<const char*>(end) - n->name > 12) return fault(i, n, "name longer than 12 characters");
        if (i == 0) continue;
        if (n->prev != nodes[i - 1]) return fault(i, n, "prev is not the node before");
        if (n->level > nodes[i - 1]->level + 1) return fault(i, n, "level rises by more than one");
        if (strict && n->level < 1) return fault(i, n, "a second node of level 0");
        if (!strict && (n->level < 0 || n->level > 255)) return fault(i, n, "level outside 0..255");
    }

    // path[k]: the last node of level k on the way down to the current node.
    std::vector<const DirNode*> path;
    std::vector<const DirNode*> sibling(nodes.size(), nullptr);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const DirNode* n = nodes[i];
        size_t level = static_cast<size_t>(n->level);
        // Must be read before the resize drops it. With levels 0, 1, 2, 1 the fourth node finds
        // path[1], the second node, as its previous sibling; cutting path to one entry then leaves
        // the root as parent.
        const DirNode* before = path.size() > level ? path[level] : nullptr;
        path.resize(level);
        // When a log list starts at level 1, the resize fills path[0] with null, so its level-1
        // nodes are expected to have no parent.
        const DirNode* parent = level >= 1 ? path[level - 1] : nullptr;
        if (n->parent != parent) return fault(i, n, "parent is not the nearest node one level up");
        if (before) {
            // A next sibling is known only once it is reached, so links are collected here and
            // compared afterwards; entries still null demand a null next_sibling.
            sibling[seen[before]] = n;
            if (strict && name_order(before->name, n->name) > 0) return fault(i, n, "sorts before its previous sibling");
        }
        path.push_back(n);
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i]->next_sibling != sibling[i]) return fault(i, nodes[i], "next_sibling is not the next node of its parent");
    }
    return "";
}

}  // namespace

std::string check_tree(const DirNode* list) { return check(list, true); }

std::string check_log_tree(const DirNode* list) { return check(list, false); }

// Rows are not validated: a level that skips a step leaves null entries in path, and so a null
// parent. An empty table gives null, as does a failed allocation.
DirNode* make_tree(const std::vector<Row>& rows) {
    DirNode* head = nullptr;
    DirNode* last = nullptr;
    std::vector<DirNode*> path;
    for (const Row& row : rows) {
        auto* n = static_cast<DirNode*>(sys_malloc(sizeof(DirNode)));
        if (!n) {
            while (head) {
                DirNode* next = head->next;
                sys_free(head);
                head = next;
            }
            return nullptr;
        }
        std::memset(n, 0, sizeof *n);
        // At most 15 bytes go over the zeroed node, so a terminator remains.
        std::memcpy(n->name, row.name.data(), row.name.size() < 15 ? row.name.size() : 15);
        n->level = static_cast<int16_t>(row.level);
        // A negative level links like level 0, though the node keeps the number given.
        size_t level = row.level > 0 ? static_cast<size_t>(row.level) : 0;
        if (path.size() > level && path[level]) path[level]->next_sibling = n;
        path.resize(level);
        n->parent = level >= 1 ? path[level - 1] : nullptr;
        path.push_back(n);
        n->prev = last;
        if (last) last->next = n;
        else head = n;
        last = n;
    }
    return head;
}

namespace {
template <class Field>
std::vector<int> indices(const DirNode* list, Field field) {
    // Indexing is a pass of its own because next_sibling points forward, to nodes not yet
    // numbered.
    std::unordered_map<const DirNode*, int> index;
    int i = 0;
    for (const DirNode* n = list; n; n = n->next) index[n] = i++;
    std::vector<int> out;
    for (const DirNode* n = list; n; n = n->next) {
        const DirNode* target = field(n);
        if (!target) {
            out.push_back(-1);
            continue;
        }
        // find, not operator[], which would insert an outside node with index 0 and make it look
        // like the first.
        auto it = index.find(target);
        out.push_back(it == index.end() ? -2 : it->second);  // -2: a node outside the list
    }
    return out;
}
}  // namespace

std::vector<Row> rows_of(const DirNode* list) {
    std::vector<Row> rows;
    for (const DirNode* n = list; n; n = n->next) rows.push_back({n->level, std::string(n->name, strnlen(n->name, sizeof n->name))});
    return rows;
}

std::vector<int> parent_indices(const DirNode* list) {
    return indices(list, [](const DirNode* n) { return n->parent; });
}

std::vector<int> sibling_indices(const DirNode* list) {
    return indices(list, [](const DirNode* n) { return n->next_sibling; });
}

// Holds no pointers, so it outlives the list and compares equal across lists at different
// addresses.
Snapshot snapshot(const DirNode* list) { return {rows_of(list), parent_indices(list), sibling_indices(list)}; }

// The limit also ends the walk on a looped list; a result equal to limit means at least that many
// steps.
long count_nodes(const DirNode* list, long limit) {
    long count = 0;
    for (const DirNode* n = list; n && count < limit; n = n->next) ++count;
    return count;
}

}  // namespace tree_check
