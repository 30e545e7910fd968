// SPDX-License-Identifier: MIT
/* Tests of insert_dir_node and delete_dir_node: tables of edits on small
 * trees with the whole resulting list, refusals that leave the list as it
 * was, out of memory, and 10,000 random edits checked after every step
 * against the invariants, the rows before the edit and the heap; and that
 * the invariant checker itself finds every kind of broken link. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"
#include "tests/support/tree_check.h"

namespace {

using tree_check::Row;
using Rows = std::vector<Row>;
using tree_check::Snapshot;
using tree_check::snapshot;

// Index 0 is the list itself, and an index past the end gives null, since the walk stops at the
// last link. The tables below name their nodes by this pre-order index.
DirNode* nth(DirNode* list, int index) {
    while (index-- > 0 && list) list = list->next;
    return list;
}

// Compares addresses, not names, so it tells two nodes of equal name apart. A node that is not in
// the list, null included, gives -1, which none of the tables expects.
int index_of(const DirNode* list, const DirNode* node) {
    int i = 0;
    for (; list; list = list->next, ++i) {
        if (list == node) return i;
    }
    return -1;
}

// The tests address these rows by index: 0 <ROOT>, 1 A, 2 A1, 3 P, 4 B, 5 K, 6 L, 7 M, 8 N, 9 Q. A
// row added or moved here shifts the indexes in the tables and in the spoil functions further
// down. P holds B and K, and K holds L and N, so there are sub-trees to step over.
const Rows SAMPLE = {
    {0, "<ROOT>"}, {1, "A"}, {2, "A1"}, {1, "P"}, {2, "B"}, {2, "K"}, {3, "L"}, {4, "M"}, {3, "N"}, {1, "Q"},
};

// Each case builds a tree, inserts one name and compares the whole list. For "Z" below P (index 3)
// the last child is K at 5, whose sub-tree L, M, N fills 6 to 8, so the new node lands at 9, in
// front of Q. The name "P\x81" needs bytes compared as unsigned: taken as negative, 0x81 would
// sort before the end of "P" and the node would come at 3 instead of 9.
TEST(TreeEdit, InsertPlacesNodeInNameOrder) {
    struct Case {
        const char* what;
        Rows before;
        int parent;
        const char* name;
        Rows after;
        int at;  // index of the new node
    };
    const std::vector<Case> cases = {
        {"parent without children", {{0, "<ROOT>"}, {1, "A"}, {1, "B"}}, 1, "X",
         {{0, "<ROOT>"}, {1, "A"}, {2, "X"}, {1, "B"}}, 2},
        {"last node of the list, no children", {{0, "<ROOT>"}, {1, "A"}}, 1, "X",
         {{0, "<ROOT>"}, {1, "A"}, {2, "X"}}, 2},
        {"root without children", {{0, "<ROOT>"}}, 0, "DOS", {{0, "<ROOT>"}, {1, "DOS"}}, 1},
        {"smaller than every child", SAMPLE, 0, "0", 
         {{0, "<ROOT>"}, {1, "0"}, {1, "A"}, {2, "A1"}, {1, "P"}, {2, "B"}, {2, "K"}, {3, "L"}, {4, "M"}, {3, "N"}, {1, "Q"}}, 1},
        {"between two children, after the first one's sub-tree", SAMPLE, 0, "B",
         {{0, "<ROOT>"}, {1, "A"}, {2, "A1"}, {1, "B"}, {1, "P"}, {2, "B"}, {2, "K"}, {3, "L"}, {4, "M"}, {3, "N"}, {1, "Q"}}, 3},
        {"greater than every child: after the last child's whole sub-tree", SAMPLE, 3, "Z",
         {{0, "<ROOT>"}, {1, "A"}, {2, "A1"}, {1, "P"}, {2, "B"}, {2, "K"}, {3, "L"}, {4, "M"}, {3, "N"}, {2, "Z"}, {1, "Q"}}, 9},
        {"equal name goes after the existing child's sub-tree", SAMPLE, 0, "A",
         {{0, "<ROOT>"}, {1, "A"}, {2, "A1"}, {1, "A"}, {1, "P"}, {2, "B"}, {2, "K"}, {3, "L"}, {4, "M"}, {3, "N"}, {1, "Q"}}, 3},
        {"a prefix sorts first", SAMPLE, 1, "A",
         {{0, "<ROOT>"}, {1, "A"}, {2, "A"}, {2, "A1"}, {1, "P"}, {2, "B"}, {2, "K"}, {3, "L"}, {4, "M"}, {3, "N"}, {1, "Q"}}, 2},
        {"a byte above 0x7F sorts after ASCII", SAMPLE, 0, "P\x81",
         {{0, "<ROOT>"}, {1, "A"}, {2, "A1"}, {1, "P"}, {2, "B"}, {2, "K"}, {3, "L"}, {4, "M"}, {3, "N"}, {1, "P\x81"}, {1, "Q"}}, 9},
        {"lower case a-z only is raised", SAMPLE, 6, "temp\x81z.{}",
         {{0, "<ROOT>"}, {1, "A"}, {2, "A1"}, {1, "P"}, {2, "B"}, {2, "K"}, {3, "L"}, {4, "M"}, {4, "TEMP\x81Z.{}"}, {3, "N"}, {1, "Q"}}, 8},
        {"twelve characters", SAMPLE, 9, "abcdefgh.ijk",
         {{0, "<ROOT>"}, {1, "A"}, {2, "A1"}, {1, "P"}, {2, "B"}, {2, "K"}, {3, "L"}, {4, "M"}, {3, "N"}, {1, "Q"}, {2, "ABCDEFGH.IJK"}}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted before the tree is built, so the equal count at the end shows that free_dir_tree
        // also released the inserted node.
        long blocks = plat_live_blocks();
        DirNode* tree = tree_check::make_tree(c.before);
        ASSERT_EQ(tree_check::check_tree(tree), "");
        DirNode* parent = nth(tree, c.parent);
        // A stale value on purpose: a successful insertion has to set errno to 0, not just leave
        // it alone.
        errno = 5;
        DirNode* made = insert_dir_node(parent, c.name);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(tree_check::rows_of(tree), c.after);
        // The rows hold only level and name, so with two children called "A" they cannot show
        // which one is new. The index does: the new one is at 3, behind the old one's A1.
        EXPECT_EQ(index_of(tree, made), c.at);
        EXPECT_EQ(made->parent, parent);
        EXPECT_EQ(tree_check::check_tree(tree), "");
        free_dir_tree(tree);
        EXPECT_EQ(plat_live_blocks(), blocks);
    }
}

// Every refusal must return null, set errno and leave both the snapshot and the block count as
// they were. Both are taken once, after the tree is built, so a change left by one case would also
// show in the cases after it.
TEST(TreeEdit, InsertRefusalsChangeNothing) {
    DirNode* tree = tree_check::make_tree(SAMPLE);
    const Snapshot before = snapshot(tree);
    long blocks = plat_live_blocks();
    struct Case {
        const char* what;
        DirNode* parent;
        const char* name;
        int error;
    };
    // "ABCDEFGH.IJKL" is 8 + 1 + 4 = 13 characters, one more than the twelve-character name that
    // the insertion table above accepts; together they pin the limit from both sides.
    const std::vector<Case> cases = {
        {"null parent", nullptr, "X", 13},
        {"null name", tree, nullptr, 13},
        {"thirteen characters", tree, "ABCDEFGH.IJKL", 13},
        {"a long name", tree, "A NAME FAR LONGER THAN ANY 8.3 NAME COULD BE", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_EQ(insert_dir_node(c.parent, c.name), nullptr);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(snapshot(tree), before);
        EXPECT_EQ(plat_live_blocks(), blocks);
    }
    // Parent and name are both valid here, so only the failed allocation can cause the null. It
    // has an error of its own, 8, where the refused arguments give 13.
    plat_fail_alloc(1);
    EXPECT_EQ(insert_dir_node(nth(tree, 3), "X"), nullptr);
    EXPECT_EQ(errno, 8);
    plat_fail_alloc(0);
    EXPECT_EQ(snapshot(tree), before);
    EXPECT_EQ(plat_live_blocks(), blocks);
    free_dir_tree(tree);
}

// A child of a node at the deepest level would need level 32768.
TEST(TreeEdit, InsertRefusesLevelOverflow) {
    DirNode* tree = tree_check::make_tree({{0, "<ROOT>"}, {1, "A"}});
    // The level is written straight into the node to avoid a chain of 32767 directories. The jump
    // from 0 breaks the level rule, which is why check_tree is not called in this test.
    tree->next->level = INT16_MAX;
    EXPECT_EQ(insert_dir_node(tree->next, "X"), nullptr);
    EXPECT_EQ(errno, 13);
    EXPECT_EQ(tree->next->next, nullptr);
    // One level less is the last that may have a child: 32766 + 1 is exactly INT16_MAX.
    tree->next->level = INT16_MAX - 1;
    DirNode* made = insert_dir_node(tree->next, "X");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->level, INT16_MAX);
    free_dir_tree(tree);
}

// The node returned is the one that followed the deleted node, or the one before it at the end of
// the list. Deleting A at 1 moves B to 1, so the result index equals the deleted one; deleting C
// at 4, the last node, gives B1 at 3.
TEST(TreeEdit, DeleteKeepsSiblingLinks) {
    struct Case {
        const char* what;
        Rows before;
        int node;
        Rows after;
        int result;  // index in the list after, of the node returned
    };
    const Rows three = {{0, "<ROOT>"}, {1, "A"}, {1, "B"}, {2, "B1"}, {1, "C"}};
    const std::vector<Case> cases = {
        {"first child", three, 1, {{0, "<ROOT>"}, {1, "B"}, {2, "B1"}, {1, "C"}}, 1},
        {"the only child of a middle child", three, 3,
         {{0, "<ROOT>"}, {1, "A"}, {1, "B"}, {1, "C"}}, 3},
        {"last child, last node of the list: returns the node before", three, 4,
         {{0, "<ROOT>"}, {1, "A"}, {1, "B"}, {2, "B1"}}, 3},
        {"middle child", {{0, "<ROOT>"}, {1, "A"}, {2, "A1"}, {1, "B"}, {1, "C"}}, 3,
         {{0, "<ROOT>"}, {1, "A"}, {2, "A1"}, {1, "C"}}, 3},
        {"last child followed by a shallower node", {{0, "<ROOT>"}, {1, "A"}, {2, "A1"}, {2, "A2"}, {1, "C"}}, 3,
         {{0, "<ROOT>"}, {1, "A"}, {2, "A1"}, {1, "C"}}, 3},
        {"only node below the root", {{0, "<ROOT>"}, {1, "A"}}, 1, {{0, "<ROOT>"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DirNode* tree = tree_check::make_tree(c.before);
        // Counted with the tree already built, so the deletion must free exactly one block.
        long blocks = plat_live_blocks();
        errno = 5;
        DirNode* result = delete_dir_node(nth(tree, c.node));
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(tree_check::rows_of(tree), c.after);
        EXPECT_EQ(index_of(tree, result), c.result);
        // Rows do not show sibling links; this check does. In the "middle child" case the node
        // before B in the list is A1, but the link that must move on to C is the one in A.
        EXPECT_EQ(tree_check::check_tree(tree), "");
        EXPECT_EQ(plat_live_blocks(), blocks - 1);
        free_dir_tree(tree);
    }
}

// Indexes 0, 1, 3, 5 and 6 are the root and the nodes with children: A, P, K and L. The second
// half empties K from the bottom up, after which the nodes refused before can be deleted.
TEST(TreeEdit, DeleteRefusesRootNodeWithChildrenAndNull) {
    DirNode* tree = tree_check::make_tree(SAMPLE);
    const Snapshot before = snapshot(tree);
    for (int index : {0, 1, 3, 5, 6}) {
        SCOPED_TRACE(index);
        errno = 0;
        EXPECT_EQ(delete_dir_node(nth(tree, index)), nullptr);
        EXPECT_EQ(errno, 13);
        EXPECT_EQ(snapshot(tree), before);
    }
    errno = 0;
    EXPECT_EQ(delete_dir_node(nullptr), nullptr);
    EXPECT_EQ(errno, 13);
    // Children first, then the node itself.
    ASSERT_NE(delete_dir_node(nth(tree, 7)), nullptr);  // M
    // Each deletion closes the gap in the list: with M gone L is a leaf at 6, and with L gone N
    // moves up to 6. Only then is K, at 5, without children.
    ASSERT_NE(delete_dir_node(nth(tree, 6)), nullptr);  // L
    ASSERT_NE(delete_dir_node(nth(tree, 6)), nullptr);  // N
    ASSERT_NE(delete_dir_node(nth(tree, 5)), nullptr);  // K
    EXPECT_EQ(tree_check::rows_of(tree), (Rows{{0, "<ROOT>"}, {1, "A"}, {2, "A1"}, {1, "P"}, {2, "B"}, {1, "Q"}}));
    EXPECT_EQ(tree_check::check_tree(tree), "");
    free_dir_tree(tree);
}

// The checker the edit tests rely on must see every kind of broken link.
TEST(TreeCheck, FindsEveryKindOfFault) {
    struct Case {
        const char* what;
        void (*spoil)(std::vector<DirNode*>&);
        const char* fault;  // part of the text
    };
    // The indexes are those of SAMPLE, and each function breaks one thing. Renaming K (5) to "A"
    // puts it below its elder sibling B (4); level 3 for A1 (2) skips a level under A; and Q (9)
    // pointing back to P (3) closes a loop that the checker must notice instead of running
    // forever.
    const std::vector<Case> cases = {
        {"prev skips a node", [](std::vector<DirNode*>& n) { n[3]->prev = n[1]; }, "prev"},
        {"parent one level too high", [](std::vector<DirNode*>& n) { n[2]->parent = n[0]; }, "parent"},
        {"parent of the root", [](std::vector<DirNode*>& n) { n[0]->parent = n[1]; }, "parent"},
        {"next_sibling dropped", [](std::vector<DirNode*>& n) { n[4]->next_sibling = nullptr; }, "next_sibling"},
        {"next_sibling to a cousin", [](std::vector<DirNode*>& n) { n[2]->next_sibling = n[4]; }, "next_sibling"},
        {"root with a sibling", [](std::vector<DirNode*>& n) { n[0]->next_sibling = n[1]; }, "next_sibling"},
        {"level jump", [](std::vector<DirNode*>& n) { n[2]->level = 3; }, "level"},
        {"second level 0", [](std::vector<DirNode*>& n) { n[9]->level = 0; }, "level 0"},
        {"root level", [](std::vector<DirNode*>& n) { n[0]->level = 1; }, "root"},
        {"root name", [](std::vector<DirNode*>& n) { std::strcpy(n[0]->name, "ROOT"); }, "<ROOT>"},
        {"siblings out of order", [](std::vector<DirNode*>& n) { std::strcpy(n[5]->name, "A"); }, "sorts"},
        {"name too long", [](std::vector<DirNode*>& n) { std::memset(n[4]->name, 'X', 16); }, "12"},
        {"a loop in next", [](std::vector<DirNode*>& n) { n[9]->next = n[3]; }, "earlier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DirNode* tree = tree_check::make_tree(SAMPLE);
        std::vector<DirNode*> nodes;
        // Collected while the links are still whole. The clean-up frees the nodes from this
        // vector, so it does not depend on what was spoiled.
        for (DirNode* n = tree; n; n = n->next) nodes.push_back(n);
        ASSERT_EQ(tree_check::check_tree(tree), "");
        c.spoil(nodes);
        std::string fault = tree_check::check_tree(tree);
        EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
        nodes.back()->next = nullptr;
        for (DirNode* n : nodes) sys_free(n);
    }
    // The two checkers differ on null: check_tree reports a fault, check_log_tree accepts it.
    EXPECT_EQ(tree_check::check_tree(nullptr), "null list");
    EXPECT_EQ(tree_check::check_log_tree(nullptr), "");
}

// List order, so position i here matches row i of rows_of; random_edits relies on that when it
// erases a row by its pick.
std::vector<DirNode*> all_nodes(DirNode* list) {
    std::vector<DirNode*> out;
    for (; list; list = list->next) out.push_back(list);
    return out;
}

std::string random_name(std::mt19937& rng) {
    // A small alphabet so that names repeat and prefix one another.
    static const char letters[] = "ABab\x81\xE9";
    std::string name(std::uniform_int_distribution<size_t>(1, 4)(rng), 'A');
    // The -1 leaves out the string's closing zero, which would cut a name short. Both "a" and "A"
    // can be drawn, so names also become equal by being raised.
    for (char& c : name) c = letters[rng() % (sizeof letters - 1)];
    return name;
}

// Raises by range instead of by locale, so the bytes 0x81 and 0xE9 stay as they are, as
// insert_dir_node is expected to leave them.
std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

/* Random insertions and deletions on trees that grow and shrink; each edit
 * must keep every invariant, change exactly one row, and leave the heap
 * balanced.  Returns the tree for a further check. */
DirNode* random_edits(std::mt19937& rng, int edits) {
    DirNode* tree = tree_check::make_tree({{0, "<ROOT>"}});
    for (int step = 0; step < edits; ++step) {
        auto nodes = all_nodes(tree);
        Rows before = tree_check::rows_of(tree);
        long blocks = plat_live_blocks();
        size_t pick = rng() % nodes.size();
        // Below four nodes it always inserts, so there is something to delete. Above that 55 of
        // 100 picks insert, and since deletions of nodes with children are refused, the tree tends
        // to grow.
        bool insert = nodes.size() < 4 || rng() % 100 < 55;
        if (insert) {
            std::string name = random_name(rng);
            DirNode* made = insert_dir_node(nodes[pick], name.c_str());
            if (!made) {
                ADD_FAILURE() << "insert failed at step " << step;
                return tree;
            }
            EXPECT_EQ(made->parent, nodes[pick]);
            EXPECT_EQ(made->name, upper(name));
            Rows after = tree_check::rows_of(tree);
            // With the new node's row taken out, the rest must equal the rows before the edit, in
            // the same order.
            after.erase(after.begin() + index_of(tree, made));
            EXPECT_EQ(after, before) << "step " << step;
            EXPECT_EQ(plat_live_blocks(), blocks + 1);
        } else {
            DirNode* node = nodes[pick];
            // In pre-order a node has children exactly when the next node is deeper: K (level 2)
            // is followed by L (3), while N (3) is followed by Q (1) and is a leaf. Only the root
            // has no prev.
            bool leaf = node->prev && !(node->next && node->next->level > node->level);
            // Worked out before the call, because a successful deletion frees the node.
            DirNode* expect = node->next ? node->next : node->prev;
            DirNode* result = delete_dir_node(node);
            if (!leaf) {
                EXPECT_EQ(result, nullptr);
                EXPECT_EQ(errno, 13);
                EXPECT_EQ(tree_check::rows_of(tree), before);
                // A refused deletion still uses up one of the steps.
                continue;
            }
            EXPECT_EQ(result, expect) << "step " << step;
            before.erase(before.begin() + static_cast<long>(pick));
            EXPECT_EQ(tree_check::rows_of(tree), before) << "step " << step;
            EXPECT_EQ(plat_live_blocks(), blocks - 1);
        }
        std::string fault = tree_check::check_tree(tree);
        if (!fault.empty()) {
            ADD_FAILURE() << "step " << step << ": " << fault;
            // Stops at the first fault, since further edits on broken links would only bury it.
            return tree;
        }
    }
    return tree;
}

// One generator with a fixed seed runs through all ten rounds, so each round gets different edits
// and a failing step comes again on the next run. The block count is taken once, outside the loop,
// so every round must come back to the same number.
TEST(TreeEdit, RandomEditsKeepEveryInvariant) {
    std::mt19937 rng(2024);
    long blocks = plat_live_blocks();
    for (int round = 0; round < 10; ++round) {
        DirNode* tree = random_edits(rng, 1000);
        free_dir_tree(tree);
        ASSERT_EQ(plat_live_blocks(), blocks);
    }
}

// An edited tree stores and loads like a scanned one.
TEST(TreeEdit, EditedTreeRoundTripsThroughTheLog) {
    std::string dir = fixture::make_temp_dir("tree-edit");
    // Maps C: to the temporary directory before the log is used; drive 2 in the calls below is C:.
    fixture::machine("C=" + dir, dir);
    std::mt19937 rng(99);
    for (int round = 0; round < 5; ++round) {
        DirNode* tree = random_edits(rng, 400);
        ASSERT_EQ(write_tree_log(nullptr, tree, 2), 1);
        DirNode* back = read_tree_log(nullptr, 2);
        // Compared while both trees are alive. Each round reads its log back before the next round
        // writes one for the same drive.
        EXPECT_EQ(snapshot(back), snapshot(tree));
        EXPECT_EQ(tree_check::check_tree(back), "");
        free_dir_tree(back);
        free_dir_tree(tree);
    }
    fixture::remove_tree(dir);
}

}  // namespace
