// SPDX-License-Identifier: MIT
/* Tests of node_path and tree_prefix: a small tree drawn line by line, the
 * buffer limits (79-character paths, prefixes deeper than 52 columns), and
 * random trees checked against prefixes and paths worked out from the
 * levels and names alone. */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "tests/support/tree_check.h"

namespace {

using tree_check::Row;

const std::string TEE = " \xC7\xC4";
const std::string ELBOW = " \xD3\xC4";
const std::string LINE = " \xBA ";
const std::string GAP = "   ";

std::vector<const DirNode*> nodes_of(const DirNode* list) {
    std::vector<const DirNode*> out;
    for (; list; list = list->next) out.push_back(list);
    return out;
}

TEST(TreeDraw, NullNodeGivesNull) {
    EXPECT_EQ(node_path(nullptr, 2), nullptr);
    EXPECT_EQ(tree_prefix(nullptr), nullptr);
}

TEST(TreeDraw, SmallTreeLineByLine) {
    struct Line {
        Row row;
        std::string prefix;
        std::string path;
    };
    const std::vector<Line> lines = {
        {{0, "<ROOT>"}, "", "C:\\"},
        {{1, "DOS"}, TEE + " ", "C:\\DOS\\"},
        {{2, "UTIL"}, LINE + TEE + " ", "C:\\DOS\\UTIL\\"},
        {{2, "X"}, LINE + ELBOW + " ", "C:\\DOS\\X\\"},
        {{1, "TEMP"}, TEE + " ", "C:\\TEMP\\"},
        {{1, "ZIP"}, ELBOW + " ", "C:\\ZIP\\"},
        {{2, "A"}, GAP + TEE + " ", "C:\\ZIP\\A\\"},
        {{3, "B"}, GAP + LINE + ELBOW + " ", "C:\\ZIP\\A\\B\\"},
        {{2, "C"}, GAP + ELBOW + " ", "C:\\ZIP\\C\\"},
        {{3, "D"}, GAP + GAP + ELBOW + " ", "C:\\ZIP\\C\\D\\"},
        {{4, "E.X"}, GAP + GAP + GAP + ELBOW + " ", "C:\\ZIP\\C\\D\\E.X\\"},
    };
    std::vector<Row> rows;
    for (const Line& line : lines) rows.push_back(line.row);
    DirNode* tree = tree_check::make_tree(rows);
    ASSERT_EQ(tree_check::check_tree(tree), "");
    auto nodes = nodes_of(tree);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].row.name);
        EXPECT_EQ(tree_prefix(nodes[i]), lines[i].prefix);
        EXPECT_EQ(node_path(nodes[i], 2), lines[i].path);
    }
    // The drive letter comes from the argument, not the tree.
    EXPECT_STREQ(node_path(nodes[3], 0), "A:\\DOS\\X\\");
    free_dir_tree(tree);
}

TEST(TreeDraw, EachCallReusesItsBuffer) {
    DirNode* tree = tree_check::make_tree({{0, "<ROOT>"}, {1, "DOS"}, {1, "TEMP"}});
    auto nodes = nodes_of(tree);
    const char* first = node_path(nodes[1], 2);
    const char* second = node_path(nodes[2], 2);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "C:\\TEMP\\");
    const char* p1 = tree_prefix(nodes[1]);
    const char* p2 = tree_prefix(nodes[2]);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(std::string(p2), ELBOW + " ");
    free_dir_tree(tree);
}

// A path of 79 characters with its closing backslash fits; 80 gives null.
TEST(TreeDraw, PathLimitIs79Characters) {
    for (int extra : {3, 4}) {
        std::vector<Row> rows = {{0, "<ROOT>"}};
        for (int i = 1; i <= 8; ++i) rows.push_back({i, "ABCDEFGH"});  // 3 + 8 * 9 = 75
        rows.push_back({9, std::string(static_cast<size_t>(extra), 'Z')});
        DirNode* tree = tree_check::make_tree(rows);
        auto nodes = nodes_of(tree);
        const char* path = node_path(nodes.back(), 2);
        if (extra == 3) {
            ASSERT_NE(path, nullptr);
            EXPECT_EQ(std::strlen(path), 79u);
            EXPECT_EQ(path[78], '\\');
        } else {
            EXPECT_EQ(path, nullptr);
        }
        // Its parent still fits either way.
        EXPECT_STREQ(node_path(nodes[nodes.size() - 2], 2) + 66, "ABCDEFGH\\");
        free_dir_tree(tree);
    }
}

// A chain 60 levels deep with siblings after the level-5 and level-20
// nodes: the level-60 prefix keeps its rightmost 52 columns (levels 9..60),
// so the line of level 20 shows and the one of level 5 does not.
TEST(TreeDraw, DeepPrefixKeepsRightmostColumns) {
    std::vector<Row> rows = {{0, "<ROOT>"}};
    for (int level = 1; level <= 60; ++level) rows.push_back({level, "D" + std::to_string(level)});
    rows.push_back({20, "S20"});
    rows.push_back({5, "S5"});
    DirNode* tree = tree_check::make_tree(rows);
    ASSERT_EQ(tree_check::check_tree(tree), "");
    auto nodes = nodes_of(tree);

    std::string level52;
    for (int column = 0; column < 51; ++column) level52 += column == 4 || column == 19 ? LINE : GAP;
    EXPECT_EQ(tree_prefix(nodes[52]), level52 + ELBOW + " ");
    EXPECT_EQ(std::strlen(tree_prefix(nodes[52])), 157u);

    std::string level60;
    for (int column = 8; column < 59; ++column) level60 += column == 19 ? LINE : GAP;
    EXPECT_EQ(tree_prefix(nodes[60]), level60 + ELBOW + " ");
    EXPECT_EQ(std::strlen(tree_prefix(nodes[53])), 157u);
    free_dir_tree(tree);
}

/* A random pre-order of levels with names; up to 'deep' levels. */
std::vector<Row> random_rows(std::mt19937& rng, int count, int deep) {
    std::vector<Row> rows = {{0, "<ROOT>"}};
    int level = 0;
    for (int i = 0; i < count; ++i) {
        int next = std::uniform_int_distribution<int>(1, std::min(level + 1, deep))(rng);
        std::string name(std::uniform_int_distribution<size_t>(1, 12)(rng), 'A');
        for (char& c : name) c = static_cast<char>('A' + rng() % 26);
        rows.push_back({next, name});
        level = next;
    }
    return rows;
}

// Column c of node i belongs to its ancestor of level c + 1, which has a
// next sibling when a node of that level follows before any shallower one.
std::string expected_prefix(const std::vector<Row>& rows, size_t i) {
    if (i == 0) return "";
    int level = rows[i].level;
    int first = level > 52 ? level - 52 : 0;
    std::string out;
    for (int column = first; column < level; ++column) {
        bool more = false;
        for (size_t j = i + 1; j < rows.size() && rows[j].level >= column + 1; ++j) {
            if (rows[j].level == column + 1) {
                more = true;
                break;
            }
        }
        bool own = column == level - 1;
        out += own ? (more ? TEE : ELBOW) : (more ? LINE : GAP);
    }
    return out + " ";
}

std::string expected_path(const std::vector<Row>& rows, size_t i, char drive) {
    std::string tail;
    int want = rows[i].level;
    for (size_t j = i + 1; j-- > 0 && want > 0;) {
        if (rows[j].level == want) {
            tail = rows[j].name + "\\" + tail;
            --want;
        }
    }
    return std::string(1, drive) + ":\\" + tail;
}

TEST(TreeDraw, RandomTreesMatchLevelsAndNames) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        auto rows = random_rows(rng, 150, round % 2 ? 70 : 8);
        DirNode* tree = tree_check::make_tree(rows);
        auto nodes = nodes_of(tree);
        for (size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(tree_prefix(nodes[i]), expected_prefix(rows, i)) << "round " << round << " node " << i;
            std::string path = expected_path(rows, i, 'D');
            const char* got = node_path(nodes[i], 3);
            if (path.size() <= 79) ASSERT_STREQ(got, path.c_str()) << "round " << round << " node " << i;
            else ASSERT_EQ(got, nullptr) << "round " << round << " node " << i;
        }
        free_dir_tree(tree);
    }
}

}  // namespace
