// SPDX-License-Identifier: MIT
/* Tests of the tree scan: the whole visit order of small fixture drives as
 * tables of {level, name} rows, the entries that never become nodes, the
 * name order against a plain insertion walk on random find orders, the
 * pattern and depth limits, out of memory at every allocation, and Retry /
 * Abort of injected critical errors on find calls.  The sweeps run on the
 * one-thread path and with the read-ahead on (8 threads), with the same
 * results at every point and nothing left open or at work afterwards. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"
#include "tests/support/process_state.h"
#include "tests/support/readings.h"
#include "tests/support/tree_check.h"

// The scan's module state.
extern DirNode* scan_root;
extern int16_t scan_depth;
extern char scan_pattern[160];

namespace {

using tree_check::Row;
using Rows = std::vector<Row>;

/* The call meets the error 'faults' times (the handler re-arms it for the
 * repeated call); the first 'retries' answers are Retry, the rest Abort.
 * Every answer fails the call. */
struct CriticalScript {
    int faults = 0;
    int retries = 0;
    int calls = 0;
};
CriticalScript script;

void scripted_handler(unsigned /*code*/, unsigned /*status*/, const uint8_t* /*header*/) {
    ++script.calls;
    retry_flag = script.calls <= script.retries ? 1 : 0;
    if (script.calls < script.faults) plat_inject_critical(FaultSite::find, 1, 2, 2);
    sys_fail_call(-1);
}

class DirTree : public ::testing::Test {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("tree");
        fixture::machine("C=" + root, root, options);
        plat_reset_faults();
        plat_fake_dirs_clear();
        script = CriticalScript{};
    }
    void TearDown() override {
        sys_set_critical_handler(nullptr);
        plat_reset_faults();
        plat_fake_dirs_clear();
        fixture::remove_tree(root);
        EXPECT_EQ(scan_depth, 0);
    }
    void dirs(std::initializer_list<const char*> paths) {
        for (const char* p : paths) fixture::make_dir(root + "/" + p);
    }
    /* Scans drive C, checks the invariants and returns the rows. */
    Rows scan_rows() {
        DirNode* tree = build_dir_tree(2);
        if (!tree) {
            ADD_FAILURE() << "scan failed, errno " << errno;
            return {};
        }
        EXPECT_EQ(tree_check::check_tree(tree), "");
        Rows rows = tree_check::rows_of(tree);
        free_dir_tree(tree);
        return rows;
    }
    std::string root;
    MachineOptions options;
};

using readings::Reading;

/* The sweeps, once for each way of reading, with the same results. */
class DirTreeSweep : public DirTree, public ::testing::WithParamInterface<Reading> {
protected:
    void SetUp() override {
        options.threads = GetParam().threads;
        DirTree::SetUp();
        if (GetParam().settled) fixture::settle_directories();
        descriptors = process_state::open_descriptors();
    }
    /* A scan run to its end leaves no directory open.  One cut short may
     * keep directories (and read-ahead) for sub-directories it never
     * entered until its end is marked, which nothing does here: the next
     * machine set-up is where they go.  After it nothing stays open and no
     * worker is still at work. */
    void expect_nothing_left(bool complete) {
        if (complete) {
            EXPECT_EQ(process_state::open_descriptors(), descriptors) << "the finished scan left a directory open";
        }
        fixture::machine("C=" + root, root, options);
        if (GetParam().settled) fixture::settle_directories();
        EXPECT_EQ(process_state::open_descriptors(), descriptors) << "a directory stayed open after the next set-up";
        EXPECT_TRUE(process_state::threads_go_idle()) << "a thread is still at work after the next set-up";
    }
    long descriptors = 0;
};

INSTANTIATE_TEST_SUITE_P(Reading, DirTreeSweep, readings::every(), readings::name);

TEST_F(DirTree, WholeDriveInDepthFirstNameOrder) {
    dirs({"ZIP/OLD", "DOS/UTIL/BIN", "DOS/EMPTY", "TEMP", "A1", "A", "B"});
    fixture::make_file(root + "/README.TXT", 10);
    fixture::make_file(root + "/DOS/CMD.COM", 10);
    fixture::make_file(root + "/DOS/UTIL/X.EXE", 10);
    EXPECT_EQ(scan_rows(), (Rows{{0, "<ROOT>"},
                                 {1, "A"},
                                 {1, "A1"},
                                 {1, "B"},
                                 {1, "DOS"},
                                 {2, "EMPTY"},
                                 {2, "UTIL"},
                                 {3, "BIN"},
                                 {1, "TEMP"},
                                 {1, "ZIP"},
                                 {2, "OLD"}}));
}

TEST_F(DirTree, FindOrderZipDosTempEndsSorted) {
    const FakeEntry top[] = {{"ZIP", 0x10, 0, 0, 0}, {"DOS", 0x10, 0, 0, 0}, {"TEMP", 0x10, 0, 0, 0}};
    const FakeEntry dos[] = {{".", 0x10, 0, 0, 0}, {"..", 0x10, 0, 0, 0}, {"UTIL", 0x10, 0, 0, 0}, {"BIN", 0x10, 0, 0, 0}};
    const FakeEntry zip[] = {{".", 0x10, 0, 0, 0}, {"..", 0x10, 0, 0, 0}, {"OLD", 0x10, 0, 0, 0}};
    plat_fake_dir("C:\\", top, 3);
    plat_fake_dir("C:\\DOS", dos, 4);
    plat_fake_dir("C:\\ZIP", zip, 3);
    DirNode* tree = build_dir_tree(2);
    ASSERT_EQ(tree_check::check_tree(tree), "");
    EXPECT_EQ(tree_check::rows_of(tree),
              (Rows{{0, "<ROOT>"}, {1, "DOS"}, {2, "BIN"}, {2, "UTIL"}, {1, "TEMP"}, {1, "ZIP"}, {2, "OLD"}}));
    DirNode* dos_node = tree->next;
    DirNode* temp = dos_node->next_sibling;
    ASSERT_NE(temp, nullptr);
    EXPECT_STREQ(temp->name, "TEMP");
    EXPECT_STREQ(temp->next_sibling->name, "ZIP");
    EXPECT_EQ(temp->next_sibling->next_sibling, nullptr);
    EXPECT_EQ(tree->next_sibling, nullptr);
    free_dir_tree(tree);
}

// Only entries whose attribute is exactly 0x10 and whose name does not
// begin with '.' become nodes; what is left out takes its sub-tree along.
TEST_F(DirTree, OnlyPlainDirectoriesBecomeNodes) {
    const FakeEntry top[] = {
        {"KEEP", 0x10, 0, 0, 0},   {"RO", 0x11, 0, 0, 0},     {"HIDDEN", 0x12, 0, 0, 0},
        {"SYSTEM", 0x14, 0, 0, 0}, {"ARCHIVE", 0x30, 0, 0, 0}, {"FILE.TXT", 0x20, 0, 0, 0},
        {"PLAIN", 0x00, 0, 0, 0},  {".DOT", 0x10, 0, 0, 0},    {".", 0x10, 0, 0, 0},
        {"..", 0x10, 0, 0, 0},     {"ALSO", 0x10, 0, 0, 0},
    };
    const FakeEntry below[] = {{"CHILD", 0x10, 0, 0, 0}};
    plat_fake_dir("C:\\", top, std::size(top));
    for (const char* dir : {"C:\\RO", "C:\\HIDDEN", "C:\\SYSTEM", "C:\\ARCHIVE", "C:\\KEEP"}) plat_fake_dir(dir, below, 1);
    DirNode* tree = build_dir_tree(2);
    EXPECT_EQ(tree_check::rows_of(tree), (Rows{{0, "<ROOT>"}, {1, "ALSO"}, {1, "KEEP"}, {2, "CHILD"}}));
    free_dir_tree(tree);
}

// On the host: a dot name, a symbolic link to a directory and a long name
// (which the drive shows by its short alias).
TEST_F(DirTree, HostDotNamesAndLinksAreLeftOut) {
    dirs({".git/objects", "REAL/SUB", "Program Files"});
    std::filesystem::create_directory_symlink(root + "/REAL", root + "/LINK");
    fixture::make_file(root + "/.profile");
    EXPECT_EQ(scan_rows(), (Rows{{0, "<ROOT>"}, {1, "PROGRA~1"}, {1, "REAL"}, {2, "SUB"}}));
}

TEST_F(DirTree, RootAloneCases) {
    // Files but no directories.
    fixture::make_file(root + "/A.TXT");
    EXPECT_EQ(scan_rows(), (Rows{{0, "<ROOT>"}}));
    // Nothing at all: the root search itself fails.
    std::filesystem::remove(root + "/A.TXT");
    DirNode* tree = build_dir_tree(2);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->next, nullptr);
    EXPECT_EQ(errno, 18);
    EXPECT_EQ(scan_depth, 0);
    free_dir_tree(tree);
    // A drive whose root cannot be searched at all.
    tree = build_dir_tree(7);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree_check::rows_of(tree), (Rows{{0, "<ROOT>"}}));
    free_dir_tree(tree);
}

TEST_F(DirTree, TwoScansGiveIndependentTrees) {
    dirs({"A/B", "C"});
    DirNode* first = build_dir_tree(2);
    DirNode* second = build_dir_tree(2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(tree_check::rows_of(first), tree_check::rows_of(second));
    for (DirNode* a = first; a; a = a->next) {
        for (DirNode* b = second; b; b = b->next) {
            ASSERT_NE(a, b);
        }
    }
    free_dir_tree(first);
    EXPECT_EQ(tree_check::check_tree(second), "");
    free_dir_tree(second);
    EXPECT_EQ(free_dir_tree(nullptr), 0);
}

/* The order of the plain walk: each name goes before the first element
 * strictly greater than it, compared as unsigned bytes. */
std::vector<std::string> plain_insertion(const std::vector<std::string>& found) {
    std::vector<std::string> list;
    for (const std::string& name : found) {
        auto greater = [&](const std::string& e) {
            return std::lexicographical_compare(name.begin(), name.end(), e.begin(), e.end(), [](char a, char b) {
                return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
            });
        };
        list.insert(std::find_if(list.begin(), list.end(), greater), name);
    }
    return list;
}

TEST_F(DirTree, SortedSiblingsMatchPlainInsertion) {
    std::mt19937 rng(11);
    static const char alphabet[] = "AB1_~\x7F\x80\x81\xE9\xFF";
    for (int round = 0; round < 60; ++round) {
        std::vector<std::string> names;
        size_t count = 1 + rng() % (round < 50 ? 40 : 1500);
        for (size_t i = 0; i < count; ++i) {
            std::string n;
            if (!names.empty() && rng() % 4 == 0) n = names[rng() % names.size()];  // duplicate or prefix
            if (n.size() > 1 && rng() % 2) n.pop_back();
            while (n.empty() || (n.size() < 12 && rng() % 3)) n += alphabet[rng() % (sizeof alphabet - 1)];
            names.push_back(n);
        }
        // Mostly sorted input (the platform's usual order) every third round.
        if (round % 3 == 0) {
            names = plain_insertion(names);
            if (names.size() > 2) std::swap(names[rng() % names.size()], names[rng() % names.size()]);
        } else if (round % 3 == 1 && round % 2) {
            names = plain_insertion(names);
            std::reverse(names.begin(), names.end());
        }
        std::vector<FakeEntry> entries;
        for (const std::string& n : names) entries.push_back({n.c_str(), 0x10, 0, 0, 0});
        plat_fake_dir("C:\\", entries.data(), entries.size());
        DirNode* tree = build_dir_tree(2);
        ASSERT_EQ(tree_check::check_tree(tree), "") << "round " << round;
        std::vector<std::string> got;
        for (DirNode* n = tree->next; n; n = n->next) {
            ASSERT_EQ(n->level, 1);
            got.push_back(n->name);
        }
        ASSERT_EQ(got, plain_insertion(names)) << "round " << round;
        free_dir_tree(tree);
    }
}

/* A chain of directories far deeper than any search pattern can reach.
 * The drive takes DOS paths up to the 159 characters scan_pattern holds, so
 * the chain is scanned as deep as that buffer allows: the deepest node
 * whose pattern still fits is searched and the one it finds is kept as a
 * leaf; the scan ends cleanly. */
TEST_F(DirTree, DeepChainsEndWhereThePatternNoLongerFits) {
    const size_t drive_limit = sizeof scan_pattern - 1;
    for (const char* name : {"D", "LEVEL008", "ABCDEFGH.IJK"}) {
        SCOPED_TRACE(name);
        std::string path = root + "/" + name;
        for (int level = 2; level <= 90; ++level) path += std::string("/") + name;
        fixture::make_dir(path);
        // Level j is searched while "C:\" + j names with backslashes + "*.*" fits.
        size_t searched = (drive_limit - 6) / (std::strlen(name) + 1);
        Rows want = {{0, "<ROOT>"}};
        for (size_t level = 1; level <= searched + 1; ++level) want.push_back({static_cast<int>(level), name});
        EXPECT_EQ(scan_rows(), want);
        EXPECT_LT(std::strlen(scan_pattern), sizeof scan_pattern);
        fixture::remove_tree(root + "/" + name);
    }
}

/* Host names of 255 bytes under short aliases: the host path of the
 * deepest directory the pattern reaches is longer than the host takes for
 * one path.  Where the host cannot open a directory by its path the scan
 * keeps the node without children; nothing is cut short before that. */
TEST_F(DirTree, DeepChainsOfLongHostNamesPassTheHostsPathLimit) {
    namespace fs = std::filesystem;
    const std::string name(255, 'a');
    const int depth = 20;
    fs::path start = fs::current_path();
    fs::current_path(root);  /* one level at a time: the whole path is too long to name */
    for (int level = 1; level <= depth; ++level) {
        fs::create_directory(name);
        fs::current_path(name);
    }
    fs::current_path(start);
    size_t searched = (sizeof scan_pattern - 1 - 6) / (std::strlen("AAAAAA~1") + 1);
    ASSERT_GT(root.size() + 1 + searched * (name.size() + 1), 4096u);
    size_t host_fits = (4096 - 1 - root.size()) / (name.size() + 1);  /* levels the host opens by path */
    Rows got = scan_rows();
    ASSERT_GE(got.size(), 1 + std::min(host_fits, searched) + 1);
    ASSERT_LE(got.size(), 1 + searched + 1);
    for (size_t level = 1; level < got.size(); ++level) EXPECT_EQ(got[level], (Row{static_cast<int>(level), "AAAAAA~1"}));
    EXPECT_EQ(script.calls, 0);

    fs::current_path(root);
    for (int level = 1; level < depth; ++level) fs::current_path(name);
    for (int level = depth; level >= 1; --level) {
        fs::remove(name);
        fs::current_path("..");
    }
    fs::current_path(start);
}

TEST_P(DirTreeSweep, OutOfMemoryAtEveryAllocationFreesEverything) {
    dirs({"A/A1/A11", "A/A2", "B", "C/C1/C11/C111", "C/C2"});
    const long nodes = 11;
    for (long fail_at = 1; fail_at <= nodes + 1; ++fail_at) {
        SCOPED_TRACE(fail_at);
        long blocks = plat_live_blocks();
        plat_fail_alloc(static_cast<unsigned>(fail_at));
        DirNode* tree = build_dir_tree(2);
        plat_fail_alloc(0);
        if (fail_at <= nodes) {
            EXPECT_EQ(tree, nullptr);
            EXPECT_EQ(errno, 8);
            EXPECT_EQ(scan_root, nullptr);
            EXPECT_EQ(plat_live_blocks(), blocks);
        } else {
            ASSERT_NE(tree, nullptr);
            EXPECT_EQ(tree_check::check_tree(tree), "");
            EXPECT_EQ(tree_check::count_nodes(tree), nodes);
            free_dir_tree(tree);
            EXPECT_EQ(plat_live_blocks(), blocks);
        }
        EXPECT_EQ(scan_depth, 0);
        expect_nothing_left(fail_at > nodes);
    }
}

/* Find calls on this fixture (no files, so every call is known):
 *   1 root ff A, 2 fn B, 3 fn ends;
 *   4 A ff ".", 5 fn "..", 6 fn A1, 7 fn ends;  8-10 A1: ".", "..", end;
 *  11 B ff ".", 12 fn "..", 13 fn B1, 14 ends;  15-17 B1. */
class DirTreeCritical : public DirTreeSweep {
protected:
    void SetUp() override {
        DirTreeSweep::SetUp();
        dirs({"A/A1", "B/B1"});
        sys_set_critical_handler(scripted_handler);
    }
};

INSTANTIATE_TEST_SUITE_P(Reading, DirTreeCritical, readings::every(), readings::name);

TEST_P(DirTreeCritical, RetryRepeatsExactlyTheInterruptedCall) {
    const Rows whole = {{0, "<ROOT>"}, {1, "A"}, {2, "A1"}, {1, "B"}, {2, "B1"}};
    unsigned long start = plat_call_count(FaultSite::find);
    EXPECT_EQ(scan_rows(), whole);
    const unsigned long plain_calls = plat_call_count(FaultSite::find) - start;
    ASSERT_EQ(plain_calls, 17u);
    const long blocks = plat_live_blocks();
    for (unsigned nth : {1u, 2u, 3u, 4u, 6u, 7u, 11u, 13u, 17u}) {
        for (int retries : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "call " << nth << ", retries " << retries);
            script = CriticalScript{retries, retries, 0};
            start = plat_call_count(FaultSite::find);
            plat_inject_critical(FaultSite::find, nth, 2, 2);
            EXPECT_EQ(scan_rows(), whole);
            EXPECT_EQ(script.calls, retries);
            EXPECT_EQ(plat_call_count(FaultSite::find) - start, plain_calls + static_cast<unsigned long>(retries));
            plat_reset_faults();
            EXPECT_EQ(plat_live_blocks(), blocks);
            expect_nothing_left(true);
        }
    }
}

TEST_P(DirTreeCritical, AbortFailsTheCallOnce) {
    struct Case {
        unsigned nth;
        Rows rows;
        const char* what;
    };
    const std::vector<Case> cases = {
        {1, {{0, "<ROOT>"}}, "the root search: the root alone"},
        {2, {{0, "<ROOT>"}, {1, "A"}, {2, "A1"}}, "a find-next in the root: the listing ends there"},
        {4, {{0, "<ROOT>"}, {1, "A"}, {1, "B"}, {2, "B1"}}, "a sub-directory's search: no children, the scan goes on"},
        {6, {{0, "<ROOT>"}, {1, "A"}, {1, "B"}, {2, "B1"}}, "the find-next that would give A1"},
        {13, {{0, "<ROOT>"}, {1, "A"}, {2, "A1"}, {1, "B"}}, "the find-next that would give B1"},
    };
    // Abort at once, or after two Retry answers that met the error again.
    const long blocks = plat_live_blocks();
    for (const Case& c : cases) {
        for (int retries : {0, 2}) {
            SCOPED_TRACE(testing::Message() << c.what << ", retries " << retries);
            script = CriticalScript{retries + 1, retries, 0};
            plat_inject_critical(FaultSite::find, c.nth, 2, 2);
            DirNode* tree = build_dir_tree(2);
            ASSERT_NE(tree, nullptr);
            if (c.nth == 1) {
                EXPECT_EQ(errno, 1);
            }
            EXPECT_EQ(tree_check::check_tree(tree), "");
            EXPECT_EQ(tree_check::rows_of(tree), c.rows);
            EXPECT_EQ(script.calls, retries + 1);
            free_dir_tree(tree);
            EXPECT_EQ(retry_flag, 0);
            EXPECT_EQ(plat_live_blocks(), blocks);
            expect_nothing_left(false);
        }
    }
}

}  // namespace
