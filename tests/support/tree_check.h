// SPDX-License-Identifier: MIT
/* Invariant checker for tree lists of DirNode: the list links, the levels,
 * the parent and next_sibling links recomputed from the levels alone, the
 * root and the name order.  Every function returns an empty text when the
 * list holds, else one line naming the first fault and its node.
 * Also builds tree lists from tables of rows.  Free of any test framework,
 * so the fuzz targets link it too (ostrel_test_checks). */
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "lib/ostrel.h"

namespace tree_check {

/* Every invariant of a tree list: the first node is the root (level 0,
 * "<ROOT>", no prev/parent/next_sibling), pre-order with levels rising by
 * at most one, parent = nearest earlier node one level up, next_sibling =
 * first later node of the same level before any shallower one, siblings in
 * ascending unsigned byte order, prev/next consistent, names of at most 12
 * characters.  A null list is a fault. */
std::string check_tree(const DirNode* list);

/* What any list accepted from a tree-log file keeps: the link rules of
 * check_tree, but the first node may have level 0 or 1, later level-0 nodes
 * are siblings of the first, names are in file order and need not be sorted,
 * and levels stay within 0..255.  A null list passes. */
std::string check_log_tree(const DirNode* list);

/* Number of nodes following next (stops after limit nodes). */
long count_nodes(const DirNode* list, long limit = 100000000);

/* One node as a row: its level and name; trees in tests are tables of rows
 * in list order. */
struct Row {
    int level;
    std::string name;
    bool operator==(const Row&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Row& row) { return out << "{" << row.level << ", \"" << row.name << "\"}"; }

/* A tree list on the platform heap (sys_malloc, freed by free_dir_tree) from
 * rows in pre-order, every link set from the levels by the rules the
 * checker uses; names are taken as given (cut at 15 bytes). */
DirNode* make_tree(const std::vector<Row>& rows);

/* The rows of a list, and each node's parent and next_sibling as indices
 * in list order (-1 for null, -2 for a node outside the list). */
std::vector<Row> rows_of(const DirNode* list);
std::vector<int> parent_indices(const DirNode* list);
std::vector<int> sibling_indices(const DirNode* list);

/* The rows and both kinds of links of a list: what a refused edit leaves
 * as it was and what a log read back must give again. */
struct Snapshot {
    std::vector<Row> rows;
    std::vector<int> parents;
    std::vector<int> siblings;
    bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot(const DirNode* list);

}  // namespace tree_check
