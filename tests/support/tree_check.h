/* Invariant checker for tree lists of DirNode: the list links, the levels,
 * the parent and next_sibling links recomputed from the levels alone, the
 * root and the name order.  Every function returns an empty text when the
 * list holds, else one line naming the first fault and its node.
 * Free of any test framework, so a fuzz target can compile it in with
 * #include "tests/support/tree_check.cpp". */
#pragma once

#include <string>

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

}  // namespace tree_check
