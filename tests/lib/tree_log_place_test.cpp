/* Where W, R and T's log check find a drive's tree log: in the root of a
 * drive mapped by the user, in the per-user log directory for the drives
 * found in the mount table (one file per drive root), in
 * OSTREL_TREELOG_DIR for every drive, and back in the root when no log
 * directory can be had. */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"
#include "tests/support/tree_check.h"

namespace {

namespace fs = std::filesystem;
using tree_check::snapshot;

const char LOG[] = "C:\\{{tree}}.log";

/* The log file's name for a drive root: the root's path with every byte
 * but letters, digits, '-' and '_' written as %XX. */
std::string log_file(const std::string& root) {
    std::string name;
    char escaped[4];
    for (unsigned char c : root) {
        if (std::isalnum(c) || c == '-' || c == '_') {
            name += static_cast<char>(c);
        } else {
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            name += escaped;
        }
    }
    return name + ".{{TREE}}.LOG";
}

/* The names a find of pattern delivers. */
std::set<std::string> found(const char* pattern) {
    std::set<std::string> names;
    FindBlock block;
    for (int r = sys_find_first(pattern, 0x3F, &block); r == 0; r = sys_find_next(&block)) names.insert(block.name);
    return names;
}

class TreeLogPlace : public ::testing::Test {
protected:
    void SetUp() override {
        drive = fixture::make_temp_dir("log-drive");
        other = fixture::make_temp_dir("log-other");
        home = fixture::make_temp_dir("log-home");
        tree = tree_check::make_tree({{0, "<ROOT>"}, {1, "ALPHA"}, {2, "BETA"}});
    }
    void TearDown() override {
        free_dir_tree(tree);
        fixture::remove_tree(drive);
        fixture::remove_tree(other);
        fixture::remove_tree(home);
    }
    /* Drive C: (and D:) as the mount table would give them. */
    void automatic(MachineOptions options) {
        options.automatic_drives = true;
        fixture::machine("C=" + drive + ";D=" + other, drive, options);
    }
    /* W, T's check and R of C:'s log all agree, and the log is in file. */
    void round_trip_at(const std::string& file) {
        ASSERT_EQ(write_tree_log(nullptr, tree, 2), 1);
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_EQ(sys_file_exists(LOG), 1);
        DirNode* back = read_tree_log(nullptr, 2);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(snapshot(back), snapshot(tree));
        free_dir_tree(back);
    }
    std::string drive, other, home;
    DirNode* tree = nullptr;
};

TEST_F(TreeLogPlace, AutomaticDriveKeepsItsLogInTheStateDirectory) {
    MachineOptions options;
    options.home = home.c_str();
    automatic(options);
    const std::string dir = home + "/.local/state/ostrel";
    round_trip_at(dir + "/" + log_file(fs::canonical(drive).string()));
    EXPECT_EQ((fs::status(dir).permissions() & fs::perms::all), fs::perms::owner_all);
    // Nothing in the drive's root; a listing of the root does not show the
    // log, a find of its very name does.
    EXPECT_TRUE(fs::is_empty(drive));
    EXPECT_EQ(found("C:\\*.*"), std::set<std::string>{});
    EXPECT_EQ(found(LOG), std::set<std::string>{"{{TREE}}.LOG"});
    // D: has a file of its own.
    EXPECT_EQ(sys_file_exists("D:\\{{tree}}.log"), 0);
    ASSERT_EQ(write_tree_log(nullptr, tree, 3), 1);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.path().extension() == ".LOG";
    EXPECT_EQ(files, 2u);
    EXPECT_TRUE(fs::is_empty(other));
}

TEST_F(TreeLogPlace, StateHomeTakesPrecedenceOverHome) {
    const std::string state = home + "/state";
    MachineOptions options;
    options.home = home.c_str();
    options.state_home = state.c_str();
    automatic(options);
    round_trip_at(state + "/ostrel/" + log_file(fs::canonical(drive).string()));
    EXPECT_FALSE(fs::exists(home + "/.local"));
}

TEST_F(TreeLogPlace, MappedDriveKeepsItsLogInItsRoot) {
    MachineOptions options;
    options.home = home.c_str();
    fixture::machine("C=" + drive, drive, options);
    round_trip_at(drive + "/{{tree}}.log");
    EXPECT_FALSE(fs::exists(home + "/.local"));
}

TEST_F(TreeLogPlace, TreelogDirServesEveryDrive) {
    const std::string dir = home + "/logs/here";
    MachineOptions options;
    options.treelog_dir = dir.c_str();
    fixture::machine("C=" + drive, drive, options);
    round_trip_at(dir + "/" + log_file(fs::canonical(drive).string()));
    EXPECT_TRUE(fs::is_empty(drive));

    // A place that cannot be made fails the write, with nothing written
    // anywhere else.
    const std::string blocked = home + "/file";
    fixture::make_file(blocked);
    const std::string under_file = blocked + "/logs";
    options.treelog_dir = under_file.c_str();
    fixture::machine("C=" + drive, drive, options);
    errno = 0;
    EXPECT_EQ(write_tree_log(nullptr, tree, 2), 0);
    EXPECT_NE(errno, 0);
    EXPECT_TRUE(fs::is_empty(drive));
}

// No HOME, or a state directory that cannot be made: the log stays in the
// drive's root, as for a mapped drive.
TEST_F(TreeLogPlace, WithoutAStateDirectoryTheRootServes) {
    automatic(MachineOptions{});
    round_trip_at(drive + "/{{tree}}.log");

    const std::string blocked = home + "/file";
    fixture::make_file(blocked);
    MachineOptions options;
    options.home = blocked.c_str();
    automatic(options);
    fs::remove(drive + "/{{tree}}.log");
    round_trip_at(drive + "/{{tree}}.log");
}

}  // namespace
