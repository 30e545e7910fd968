// SPDX-License-Identifier: MIT
/* A directory the machine has listed, replaced at the moment it is about
 * to be entered (the hook plat_before_entering), as another user of the
 * host might: by a link to a directory outside the drive, or by a
 * directory moved in from outside.  No name from outside the drive
 * reaches a tree scan (every way of reading), a directory list or a
 * change of directory: what was listed as a plain directory is entered
 * only as that directory, and the tree scan's finds never go through a
 * link.  A link listed as one is still entered by a change of directory
 * and a list. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"
#include "tests/support/readings.h"
#include "tests/support/tree_check.h"

namespace {

using tree_check::Row;
using Rows = std::vector<Row>;

/* A link to a directory outside the drive, on the drive's file system or
 * on another one (whose inode numbers may be anything), or a directory
 * moved in from outside. */
enum class Swap { link, link_elsewhere, moved_in };
const Swap every_swap[] = {Swap::link, Swap::link_elsewhere, Swap::moved_in};

const char* text(Swap s) {
    return s == Swap::link ? "a link to outside" : s == Swap::link_elsewhere ? "a link to another file system"
                                                                               : "a directory moved in";
}

/* The other file system: this process's own directory of /proc. */
const char* const elsewhere = "/proc/self";

/* Replaces one host directory the first time the machine is about to
 * enter it (on whichever thread): the original is parked outside the
 * drive, and in its place goes a link to the outside directory or that
 * directory's INTRUDER. */
struct Swapper {
    std::string target, outside, parked;
    Swap kind = Swap::link;
    std::atomic<int> swaps{0};
    std::atomic<bool> failed{false};

    static void hook(const char* host_dir, void* context) {
        auto* s = static_cast<Swapper*>(context);
        int none = 0;
        if (s->target != host_dir || !s->swaps.compare_exchange_strong(none, 1)) return;
        bool done = std::rename(s->target.c_str(), s->parked.c_str()) == 0;
        if (s->kind == Swap::link) done = done && symlink(s->outside.c_str(), s->target.c_str()) == 0;
        if (s->kind == Swap::link_elsewhere) done = done && symlink(elsewhere, s->target.c_str()) == 0;
        if (s->kind == Swap::moved_in)
            done = done && std::rename((s->outside + "/INTRUDER").c_str(), s->target.c_str()) == 0;
        if (!done) s->failed = true;
    }
};

/* Names that exist only outside the drive. */
const char* const outside_names[] = {"SECRET1", "SECRET2", "SECRETC", "INTRUDER", "HIDDEN1",
                                     "HIDDENC", "TASK",    "FDINFO",  "FD",       "NS"};

bool from_outside(const std::string& name) {
    for (const char* n : outside_names)
        if (name == n) return true;
    return false;
}

class SwappedDirs : public ::testing::Test {
protected:
    void SetUp() override {
        plat_reset_faults();
        sys_set_critical_handler(nullptr);
        root = fixture::make_temp_dir("swapdrive");
        outside = fixture::make_temp_dir("swapoutside");
        make_trees();
    }
    /* The drive's tree and, outside it, one with the same paths below
     * (C, B\C), so that a walk that went outside would find them. */
    void make_trees() {
        fixture::remove_tree(root);
        fixture::remove_tree(outside);
        for (const char* d : {"A/B/C/C1", "A/B/D", "A/E", "F"}) fixture::make_dir(root + "/" + d);
        for (const char* d : {"SECRET1", "SECRET2", "C/SECRETC", "B/C/SECRETC", "INTRUDER/HIDDEN1", "INTRUDER/C/HIDDENC",
                              "INTRUDER/B/C/HIDDENC"})
            fixture::make_dir(outside + "/" + d);
        swapper.outside = outside;
        swapper.parked = outside + "/parked";
        swapper.swaps = 0;
        swapper.failed = false;
    }
    void TearDown() override {
        plat_before_entering(nullptr, nullptr);
        fixture::machine("C=" + root, root);
        fixture::remove_tree(root);
        fixture::remove_tree(outside);
    }
    /* The machine, and the swap armed for the drive's directory dir. */
    void arm(const std::string& dir, Swap kind, const readings::Reading& reading) {
        MachineOptions options;
        options.threads = reading.threads;
        fixture::machine("C=" + root, root, options);
        if (reading.settled) fixture::settle_directories();
        swapper.target = root + "/" + dir;
        swapper.kind = kind;
        plat_before_entering(Swapper::hook, &swapper);
    }
    void expect_swapped() {
        plat_before_entering(nullptr, nullptr);
        EXPECT_EQ(swapper.swaps.load(), 1) << "the machine never entered " << swapper.target;
        EXPECT_FALSE(swapper.failed.load()) << "the swap itself failed";
    }
    std::string root, outside;
    Swapper swapper;
};

/* ---- the tree scan ---------------------------------------------------- */

class SwappedDirsScan : public SwappedDirs, public ::testing::WithParamInterface<readings::Reading> {};

/* A\B is replaced as the machine is about to enter it.  On one thread
 * the scan has listed it: it stays a leaf.  With workers, one of them may
 * be the first to enter it, before the scan takes A's list: then the scan
 * reads A again (its stamp moved), where a link is left out and a
 * directory moved in is, by then, a directory of the drive like any
 * other.  Nothing outside the drive comes into the tree. */
TEST_P(SwappedDirsScan, ADirectoryReplacedBeforeItIsEnteredIsNotEntered) {
    const Rows leaf = {{0, "<ROOT>"}, {1, "A"}, {2, "B"}, {2, "E"}, {1, "F"}};
    const Rows gone = {{0, "<ROOT>"}, {1, "A"}, {2, "E"}, {1, "F"}};
    const Rows moved_in = {{0, "<ROOT>"}, {1, "A"}, {2, "B"},       {3, "B"}, {4, "C"}, {5, "HIDDENC"},
                           {3, "C"},      {4, "HIDDENC"}, {3, "HIDDEN1"}, {2, "E"}, {1, "F"}};
    for (Swap kind : every_swap) {
        SCOPED_TRACE(text(kind));
        make_trees();
        arm("A/B", kind, GetParam());
        sys_progress_begin(1);
        DirNode* tree = build_dir_tree(2);
        sys_progress_end();
        expect_swapped();
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree_check::check_tree(tree), "");
        Rows rows = tree_check::rows_of(tree);
        free_dir_tree(tree);
        if (GetParam().threads == 1) EXPECT_EQ(rows, leaf);
        else if (kind == Swap::moved_in) EXPECT_TRUE(rows == leaf || rows == moved_in) << ::testing::PrintToString(rows);
        else EXPECT_TRUE(rows == leaf || rows == gone) << ::testing::PrintToString(rows);
        if (kind != Swap::moved_in) {
            /* the link is the directory with the system bit it now is */
            FileEntry* list = build_dir_list("C:\\A\\*.*", 0x3F);
            const FileEntry* b = list;
            while (b && std::strcmp(b->name, "B") != 0) b = b->next;
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->attr, 0x14);
            free_dir_list(list);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Readings, SwappedDirsScan, readings::every(), readings::name);

/* A find with the tree scan's mask goes through no link on its path,
 * whatever its listing shows now (a link put in place of a directory the
 * scan listed before); the same path in a list enters the link. */
TEST_F(SwappedDirs, TheScansFindsGoThroughNoLink) {
    ASSERT_EQ(symlink(outside.c_str(), (root + "/A/L").c_str()), 0);
    for (const readings::Reading& reading : {readings::Reading{1, false}, readings::Reading{1, true}}) {
        SCOPED_TRACE(readings::text(reading));
        fixture::machine("C=" + root, root);
        if (reading.settled) fixture::settle_directories();
        for (const char* pattern : {"C:\\A\\L\\*.*", "C:\\A\\L\\C\\*.*"}) {
            SCOPED_TRACE(pattern);
            FindBlock block;
            EXPECT_EQ(sys_find_first(pattern, ATTR_DIRECTORY, &block), -1) << "found " << block.name;
            EXPECT_EQ(errno, 3);
            EXPECT_EQ(sys_find_first(pattern, 0x3F, &block), 0);  /* D and Enter do enter a link */
        }
    }
}

/* ---- a directory list and a change of directory ------------------------ */

struct PathCase {
    const char* swapped;  /* the drive's directory replaced as the walk enters it */
    const char* path;     /* the DOS directory listed and entered */
};
const PathCase path_cases[] = {{"A/B", "C:\\A\\B"}, {"A/B", "C:\\A\\B\\C"}, {"A", "C:\\A\\B"}};

TEST_F(SwappedDirs, AListOfADirectoryReplacedOnTheWayFails) {
    for (const PathCase& c : path_cases)
        for (Swap kind : every_swap)
            for (bool settled : {false, true}) {
                SCOPED_TRACE(std::string(c.path) + ", " + c.swapped + " " + text(kind) + (settled ? ", settled" : ""));
                make_trees();
                arm(c.swapped, kind, {1, settled});
                errno = 0;
                FileEntry* list = build_dir_list((std::string(c.path) + "\\*.*").c_str(), 0x3F);
                int code = errno;
                expect_swapped();
                for (const FileEntry* e = list; e; e = e->next) ADD_FAILURE() << e->name << e->ext << " listed";
                free_dir_list(list);
                EXPECT_EQ(code, 3);
            }
}

TEST_F(SwappedDirs, AChangeOfDirectoryIntoADirectoryReplacedOnTheWayFails) {
    for (const PathCase& c : path_cases)
        for (Swap kind : every_swap) {
            SCOPED_TRACE(std::string(c.path) + ", " + c.swapped + " " + text(kind));
            make_trees();
            arm(c.swapped, kind, {1, false});
            EXPECT_EQ(sys_chdir(c.path), -1);
            EXPECT_EQ(errno, 3);
            expect_swapped();
            char cwd[80] = "";
            EXPECT_STREQ(sys_get_cwd(cwd, sizeof cwd), "C:\\");
            FileEntry* list = build_dir_list("*.*", 0x3F);
            for (const FileEntry* e = list; e; e = e->next)
                EXPECT_FALSE(from_outside(e->name)) << e->name << " came from outside the drive";
            free_dir_list(list);
        }
}

/* A link to a directory that its listing shows as one is entered: that is
 * what a change of directory into a directory with the system bit does. */
TEST_F(SwappedDirs, ALinkListedAsOneIsStillEntered) {
    ASSERT_EQ(symlink(outside.c_str(), (root + "/L").c_str()), 0);
    for (bool settled : {false, true}) {
        SCOPED_TRACE(settled ? "settled" : "just made");
        fixture::machine("C=" + root, root);
        if (settled) fixture::settle_directories();
        ASSERT_EQ(sys_chdir("C:\\L\\C"), 0);
        char cwd[80] = "";
        EXPECT_STREQ(sys_get_cwd(cwd, sizeof cwd), "C:\\L\\C");
        FileEntry* list = build_dir_list("*.*", 0x3F);
        std::vector<std::string> names;
        for (const FileEntry* e = list; e; e = e->next) names.push_back(e->name);
        free_dir_list(list);
        EXPECT_NE(std::find(names.begin(), names.end(), "SECRETC"), names.end());
        ASSERT_EQ(sys_chdir("C:\\"), 0);
    }
}

}  // namespace
