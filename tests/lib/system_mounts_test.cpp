// SPDX-License-Identifier: MIT
/* Mount points of system file systems inside a drive: a directory with the
 * system bit that the tree scan leaves out with everything below it, which a
 * directory list still enters.  Once from mount-table texts (every kind of
 * the table, and the look-alikes that stay plain directories), once with a
 * real proc mounted in a private mount namespace where the machine lets a
 * test make one. */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "platform/machine_setup.h"
#include "tests/support/fixture.h"
#include "tests/support/tree_check.h"

namespace {

using tree_check::Row;
using Rows = std::vector<Row>;

std::string mount_line(int id, const std::string& point, const std::string& type) {
    return std::to_string(id) + " 1 0:" + std::to_string(id) + " / " + point + " rw,relatime - " + type + " " +
           type + " rw\n";
}

/* Name and attribute of every entry of a DOS directory, in find order. */
std::string entries_of(const char* pattern, int mask) {
    FindBlock block;
    std::string found;
    for (int rc = sys_find_first(pattern, mask, &block); rc == 0; rc = sys_find_next(&block))
        found += std::string(block.name) + "=" + std::to_string(block.attrib) + " ";
    return found;
}

struct Case {
    const char* type;
    const char* dir;  /* below the fixture's M directory, upper case so it keeps its name */
    bool system;
};

/* Each kind of the table, and what looks like one but is the user's: a
 * tmpfs outside /run and /dev, a real disk, an unmapped network mount. */
const Case cases[] = {
    {"proc", "PROC", true},           {"sysfs", "SYSFS", true},         {"cgroup", "CGROUP", true},
    {"cgroup2", "CGROUP2", true},     {"devtmpfs", "DEVTMPFS", true},   {"devpts", "DEVPTS", true},
    {"securityfs", "SECURITY", true}, {"debugfs", "DEBUGFS", true},     {"tracefs", "TRACEFS", true},
    {"pstore", "PSTORE", true},       {"bpf", "BPF", true},             {"configfs", "CONFIGFS", true},
    {"fusectl", "FUSECTL", true},     {"mqueue", "MQUEUE", true},       {"hugetlbfs", "HUGETLB", true},
    {"autofs", "AUTOFS", true},       {"binfmt_misc", "BINFMT", true},  {"tmpfs", "TMPFS", false},
    {"ext4", "EXT4", false},          {"nfs4", "NFS", false},
};

class SystemMounts : public ::testing::Test {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("sysmount");
        for (const Case& c : cases) fixture::make_dir(root + "/M/" + c.dir + "/INNER");
        int id = 40;
        for (const Case& c : cases) mountinfo += mount_line(id++, root + "/M/" + c.dir, c.type);
        plat_reset_faults();
    }
    void TearDown() override { fixture::remove_tree(root); }
    std::string root;
    std::string mountinfo = mount_line(1, "/", "ext4");
};

TEST_F(SystemMounts, TheirMountPointsInsideADriveCarryTheSystemBit) {
    MachineOptions options;
    options.mountinfo = mountinfo.c_str();
    fixture::machine("C=" + root, root, options);
    std::string want = ".=16 ..=16 ";
    std::vector<std::string> names;
    for (const Case& c : cases) names.push_back(c.dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        for (const Case& c : cases)
            if (name == c.dir) want += name + "=" + (c.system ? "20 " : "16 ");
    }
    EXPECT_EQ(entries_of("C:\\M\\*.*", 0x3F), want);
    /* The scan's mask delivers only what it follows. */
    std::string followed = ".=16 ..=16 ";
    for (const std::string& name : names)
        for (const Case& c : cases)
            if (name == c.dir && !c.system) followed += name + "=16 ";
    EXPECT_EQ(entries_of("C:\\M\\*.*", 0x10), followed);
}

TEST_F(SystemMounts, TheScanLeavesThemOutAndTheLogNeverHoldsThem) {
    MachineOptions options;
    options.mountinfo = mountinfo.c_str();
    fixture::machine("C=" + root + ";D=" + root + "/M/EXT4", root, options);
    DirNode* tree = build_dir_tree(2);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree_check::check_tree(tree), "");
    /* EXT4 is drive D: here, so it is another drive's mount point. */
    EXPECT_EQ(tree_check::rows_of(tree), (Rows{{0, "<ROOT>"}, {1, "M"}, {2, "NFS"}, {3, "INNER"}, {2, "TMPFS"}, {3, "INNER"}}));
    ASSERT_EQ(write_tree_log(nullptr, tree, 2), 1);
    DirNode* back = read_tree_log(nullptr, 2);
    EXPECT_EQ(tree_check::rows_of(back), tree_check::rows_of(tree));
    free_dir_tree(back);
    free_dir_tree(tree);
    /* Entered like any directory. */
    FileEntry* list = build_dir_list("C:\\M\\PROC\\*.*", 0x3F);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->name, "\\..");
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->name, "INNER");
    free_dir_list(list);
}

/* A mount point inside a drive only: the same types outside it, and a
 * drive whose root is itself such a mount, change nothing. */
TEST_F(SystemMounts, OnlyMountPointsBelowADriveRootCount) {
    std::string text = mountinfo + mount_line(90, root, "proc") + mount_line(91, "/proc", "proc");
    MachineOptions options;
    options.mountinfo = text.c_str();
    fixture::machine("C=" + root + "/M/PROC", root + "/M/PROC", options);
    EXPECT_EQ(entries_of("C:\\*.*", 0x3F), "INNER=16 ");
    DirNode* tree = build_dir_tree(2);
    EXPECT_EQ(tree_check::rows_of(tree), (Rows{{0, "<ROOT>"}, {1, "INNER"}}));
    free_dir_tree(tree);
}

/* The mount table's escape of a path (blank, tab, newline, backslash). */
std::string escaped(const std::string& path) {
    std::string out;
    for (char ch : path) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\\') {
            char code[5];
            std::snprintf(code, sizeof code, "\\%03o", static_cast<unsigned char>(ch));
            out += code;
        } else {
            out += ch;
        }
    }
    return out;
}

/* The automatic drives are whole file systems: a mount point inside one is
 * where it ends, also where the path cannot be a drive's (':', ';', a
 * newline) and where no letter is left for it (30 mounts, Z: the last). */
class EveryMountPoint : public ::testing::Test {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("everymount");
        names = {"A:B", "A;B", "A\nB", "A B", "A\\B", "A\tB"};
        for (int i = 1; i <= 30; ++i) names.push_back((i < 10 ? "N0" : "N") + std::to_string(i));
        for (const std::string& name : names) fixture::make_dir(root + "/M/" + name + "/INNER");
        fixture::make_dir(root + "/M/PLAIN/INNER");
        int id = 100;
        for (const std::string& name : names) mountinfo += mount_line(id++, escaped(root + "/M/" + name), "ext4");
        plat_reset_faults();
    }
    void TearDown() override {
        chdir("/");
        fixture::remove_tree(root);
    }
    /* Attributes of the entries of the current directory, the dot names left
     * out, in ascending order: the names of these paths are not the point. */
    static std::string attributes_here() {
        FindBlock block;
        std::vector<int> found;
        for (int rc = sys_find_first("*.*", 0x3F, &block); rc == 0; rc = sys_find_next(&block))
            if (block.name[0] != '.') found.push_back(block.attrib);
        std::sort(found.begin(), found.end());
        std::string text;
        for (int attrib : found) text += std::to_string(attrib) + " ";
        return text;
    }
    std::string root;
    std::vector<std::string> names;
    std::string mountinfo = mount_line(1, "/", "ext4");
};

TEST_F(EveryMountPoint, TheAutomaticMapEndsItsDrivesAtEachOne) {
    std::string map = plat_drive_map_from_mountinfo(mountinfo.c_str());
    /* The 23 letters D: to Z: for the paths the map can hold, in mount
     * order: none for the other three, none for N21 to N30. */
    EXPECT_NE(map.find(";D=" + root + "/M/A B;"), std::string::npos) << map;
    EXPECT_NE(map.find(";Z=" + root + "/M/N20"), std::string::npos) << map;
    EXPECT_EQ(map.find("/M/N21"), std::string::npos) << map;
    MachineOptions options;
    options.mountinfo = mountinfo.c_str();
    options.automatic_drives = true;
    fixture::machine(map, root + "/M", options);
    std::string want = "16 ";  /* PLAIN, the one directory that is no mount point */
    for (size_t i = 0; i < names.size(); ++i) want += "20 ";
    EXPECT_EQ(attributes_here(), want);
}

TEST_F(EveryMountPoint, TheScanStopsAtEachOne) {
    MachineOptions options;
    options.mountinfo = mountinfo.c_str();
    options.automatic_drives = true;  /* as C: would be with this fixture as its file system */
    fixture::machine("C=" + root, root, options);
    DirNode* tree = build_dir_tree(2);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree_check::check_tree(tree), "");
    EXPECT_EQ(tree_check::rows_of(tree), (Rows{{0, "<ROOT>"}, {1, "M"}, {2, "PLAIN"}, {3, "INNER"}}));
    free_dir_tree(tree);
}

/* A real proc mounted inside the fixture drive, in a mount namespace of a
 * child process of its own, so nothing is seen outside it.  The child reads
 * the real mount table, as the program does.  It answers through its exit
 * code: 0 all held, 77 no namespace to be had here, else the number of the
 * first check that failed (its text on stderr). */
int checks_in_namespace(const std::string& root) {
    if (unshare(CLONE_NEWNS) != 0) return 77;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (mount("proc", (root + "/PROC").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) return 77;
    long blocks = plat_live_blocks();
    const char* why = nullptr;
    if (!plat_machine_setup(("C=" + root).c_str(), root.c_str(), MachineOptions{}, &why)) return 1;
    std::string root_entries = entries_of("C:\\*.*", 0x3F);
    if (root_entries != "PLAIN=16 PROC=20 ") {
        std::fprintf(stderr, "root entries: %s\n", root_entries.c_str());
        return 2;
    }
    DirNode* tree = build_dir_tree(2);
    std::vector<Row> rows = tree_check::rows_of(tree);
    free_dir_tree(tree);
    if (rows != Rows{{0, "<ROOT>"}, {1, "PLAIN"}, {2, "SUB"}}) {
        std::fprintf(stderr, "the scan went into proc: %zu nodes\n", rows.size());
        return 3;
    }
    FileEntry* list = build_dir_list("C:\\PROC\\*.*", 0x3F);
    bool cpuinfo = false;
    for (FileEntry* e = list; e; e = e->next) cpuinfo = cpuinfo || std::strcmp(e->name, "CPUINFO") == 0;
    free_dir_list(list);
    if (!cpuinfo) {
        std::fprintf(stderr, "C:\\PROC\\ does not list proc's CPUINFO\n");
        return 4;
    }
    if (plat_live_blocks() != blocks) return 5;
    return 0;
}

TEST(SystemMountsForReal, ProcMountedInsideADriveIsEnteredButNotScanned) {
    std::string root = fixture::make_temp_dir("procmount");
    fixture::make_dir(root + "/PROC");
    fixture::make_dir(root + "/PLAIN/SUB");
    std::fflush(nullptr);
    /* Forked from one thread (the machine's workers stopped), the child is
     * a whole process that sets up a machine with workers of its own. */
    plat_machine_shutdown();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(checks_in_namespace(root));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    fixture::remove_tree(root);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died with signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed in the namespace";
}

}  // namespace
