// SPDX-License-Identifier: MIT
/* The tree scan gives the same list whichever way the machine reads
 * (readings.h: one thread or eight reading ahead, directories just made or
 * settled, a first scan or a second one on the kept directories), on small
 * fixtures of awkward content: long names whose short aliases collide, dot
 * directories, links to directories, mount points inside the drive,
 * directories that cannot be read or entered, chains deeper than a search
 * pattern reaches and host paths longer than the host takes.  Every scan
 * must equal node for node (names, levels, links) the first one-thread
 * scan of the same directories (just made, or settled), make the same
 * find calls, keep the invariants, and leave nothing allocated, open or at
 * work once its end is marked. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/fixture.h"
#include "tests/support/process_state.h"
#include "tests/support/readings.h"
#include "tests/support/tree_check.h"

namespace {

namespace fs = std::filesystem;
using readings::Reading;

/* What a fixture needs beyond drive C at its root. */
struct Layout {
    std::string more_drives;  /* appended to "C=root" */
    std::string mountinfo;    /* the mount table's text; empty = none but "/" */
};

void dirs(const std::string& root, std::initializer_list<const char*> paths) {
    for (const char* p : paths) fixture::make_dir(root + "/" + p);
}

/* Host names that become aliases (PROGRA~1, PROGRA~2 ...), a host name
 * that is itself such an alias, case variants, names of no 8.3 form, and
 * sub-directories under each, so a directory must be opened by its host
 * name through its alias. */
void colliding_aliases(const std::string& root, Layout*) {
    dirs(root, {"Program Files/Common/Shared", "Program Files (x86)/Common", "Programs/Old", "program files/lower",
                "PROGRA~1/REAL", "PROGRA~9/X", "Read Me.d/Inner Dir/x", "a.b.c/d.e.f", "LONGEXTENSION.TEXT/x",
                "caf\xC3\xA9/cr\xC3\xA8me/br\xC3\xBBl\xC3\xA9", "x y/z", "12345678.123/ok", "123456789/ok", "~1/two"});
    for (int i = 0; i < 12; ++i) fixture::make_dir(root + "/Shared folder number " + std::to_string(i) + "/sub");
    fixture::make_file(root + "/Program Files/Common/readme.txt");
}

/* Dot directories and everything below them are left out. */
void dot_directories(const std::string& root, Layout*) {
    dirs(root, {".git/objects/aa", ".cache/x/y", "VISIBLE/.hidden/deep", "VISIBLE/SHOWN/.also", "..dots/x", "._x/y"});
    fixture::make_file(root + "/.profile");
}

/* Links to directories are not followed; a link loop, a dangling link and
 * a link to a file sit beside them. */
void links(const std::string& root, Layout*) {
    dirs(root, {"REAL/SUB/DEEP", "REAL/OTHER", "B/C"});
    fs::create_directory_symlink(root + "/REAL", root + "/LINK");
    fs::create_directory_symlink("..", root + "/REAL/UP");
    fs::create_directory_symlink(root + "/B", root + "/REAL/SUB/TOB");
    fs::create_directory_symlink(root + "/LOOP", root + "/LOOP");
    fs::create_directory_symlink(root + "/NOWHERE", root + "/DANGLE");
    fixture::make_file(root + "/B/F.TXT");
    fs::create_symlink(root + "/B/F.TXT", root + "/B/FLINK");
}

std::string mount_line(int id, const std::string& point, const std::string& type) {
    return std::to_string(id) + " 1 0:" + std::to_string(id) + " / " + point + " rw,relatime - " + type + " " +
           type + " rw\n";
}

/* Another drive's root and a system file system's mount point inside the
 * drive: the scan leaves both out with everything below them. */
void mount_points(const std::string& root, Layout* layout) {
    dirs(root, {"OTHER/INNER/DEEP", "M/PROC/SELF", "M/PLAIN/SUB", "KEEP/A/B", "KEEP/OTHER2/X"});
    layout->more_drives = ";D=" + root + "/OTHER;E=" + root + "/KEEP/OTHER2";
    layout->mountinfo = mount_line(1, "/", "ext4") + mount_line(40, root + "/M/PROC", "proc") +
                        mount_line(41, root + "/M/PLAIN", "ext4");
}

/* Chains deeper than the 159-character pattern reaches: the node whose
 * pattern no longer fits is kept as a leaf. */
void deep_chains(const std::string& root, Layout*) {
    for (const char* name : {"D", "LEVEL008", "ABCDEFGH.IJK"}) {
        std::string path = root + "/" + name;
        for (int level = 2; level <= 40; ++level) path += std::string("/") + name;
        fixture::make_dir(path);
    }
}

/* 255-byte host names, 20 deep: past the host's 4096-byte path limit well
 * before the pattern's.  Made and removed one level at a time. */
const std::string long_name(255, 'a');
constexpr int long_depth = 20;

void long_host_paths(const std::string& root, Layout*) {
    fs::current_path(root);
    fs::create_directory("SIDE");
    for (int level = 1; level <= long_depth; ++level) {
        fs::create_directory(long_name);
        fs::create_directory(long_name + "/SIDE");
        fs::current_path(long_name);
    }
    fs::current_path(root);
}

void remove_long_host_paths(const std::string& root) {
    fs::current_path(root);
    for (int level = 1; level < long_depth; ++level) fs::current_path(long_name);
    for (int level = long_depth; level >= 1; --level) {
        fs::remove_all(long_name);
        fs::current_path("..");
    }
}

/* A few hundred directories, wide and deep, with files among them: more
 * sub-directories queued than any one directory holds. */
void wide_and_deep(const std::string& root, Layout*) {
    for (int a = 0; a < 16; ++a) {
        std::string top = root + "/T" + std::to_string(a);
        for (int b = 0; b < 6; ++b) {
            std::string mid = top + "/M" + std::to_string(b);
            for (int c = 0; c < (a + b) % 4; ++c) fixture::make_dir(mid + "/L" + std::to_string(c) + "/X");
            fixture::make_dir(mid);
            if (b % 2) fixture::make_file(mid + "/F" + std::to_string(b) + ".TXT", 10);
        }
    }
    for (int i = 0; i < 120; ++i) fixture::make_dir(root + "/FLAT/E" + std::to_string(i));
}

struct Case {
    const char* name;
    void (*make)(const std::string& root, Layout* layout);
    void (*remove)(const std::string& root);  /* before the fixture's own removal; null = none */
};

const Case cases[] = {
    {"CollidingAliases", colliding_aliases, nullptr}, {"DotDirectories", dot_directories, nullptr},
    {"Links", links, nullptr},                        {"MountPoints", mount_points, nullptr},
    {"DeepChains", deep_chains, nullptr},             {"LongHostPaths", long_host_paths, remove_long_host_paths},
    {"WideAndDeep", wide_and_deep, nullptr},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

/* One scan as the comparison sees it. */
struct Scan {
    tree_check::Snapshot shape;
    std::string check;          /* the invariant checker's fault, or empty */
    unsigned long finds = 0;    /* find calls made */
    long blocks_left = 0;       /* blocks still allocated once the list is freed */
    long descriptors_left = 0;  /* descriptors still open once the scan's end is marked */
    bool operator==(const Scan&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Scan& s) {
    out << s.shape.rows.size() << " nodes, check \"" << s.check << "\", " << s.finds << " finds, " << s.blocks_left
        << " blocks and " << s.descriptors_left << " descriptors left;";
    for (size_t i = 0; i < s.shape.rows.size() && i < 40; ++i) out << " " << s.shape.rows[i];
    return out;
}

/* Sets the machine up for the reading; false when it cannot be. */
bool set_up(const std::string& root, const Layout& layout, const Reading& reading) {
    MachineOptions options;
    options.threads = reading.threads;
    std::string mountinfo = layout.mountinfo.empty() ? mount_line(1, "/", "ext4") : layout.mountinfo;
    if (reading.slow) mountinfo += mount_line(90, root, "fuse.test");
    options.mountinfo = mountinfo.c_str();
    const char* why = nullptr;
    if (!plat_machine_setup(("C=" + root + layout.more_drives).c_str(), root.c_str(), options, &why)) return false;
    if (reading.settled) fixture::settle_directories();
    return true;
}

/* A scan of drive C with its end marked as the program marks it. */
Scan scan() {
    Scan s;
    long blocks = plat_live_blocks();
    long descriptors = process_state::open_descriptors();
    unsigned long finds = plat_call_count(FaultSite::find);
    sys_set_progress_handler(nullptr);
    sys_progress_begin(1);
    DirNode* tree = build_dir_tree(2);
    sys_progress_end();
    s.finds = plat_call_count(FaultSite::find) - finds;
    s.check = tree_check::check_tree(tree);
    s.shape = tree_check::snapshot(tree);
    free_dir_tree(tree);
    s.blocks_left = plat_live_blocks() - blocks;
    s.descriptors_left = process_state::open_descriptors() - descriptors;
    return s;
}

const Reading every_reading[] = {{1, false},       {8, false},       {1, false, true}, {8, false, true},
                                 {1, true},        {8, true},        {1, true, true},  {8, true, true}};

/* Every reading, each with a first scan on a fresh machine and a second
 * on what the first kept.  The first one-thread scan of directories just
 * made, and that of settled ones, are the references (of the readings of a
 * drive whose reads may hang too): the two may differ where the host
 * cannot open a path by its name and the settled scan opens it relative to
 * its kept parent.  Returns the first difference, or empty. */
std::string compare_readings(const std::string& root, const Layout& layout) {
    Scan reference;
    bool have_reference = false;
    for (const Reading& reading : every_reading) {
        if (reading.threads == 1 && !reading.slow) have_reference = false;
        if (!set_up(root, layout, reading)) return "machine set-up failed";
        for (const char* which : {"first", "second"}) {
            unsigned long sent = plat_slow_reads_sent();
            Scan got = scan();
            if ((plat_slow_reads_sent() > sent) != reading.slow)
                return readings::text(reading) + ", " + which + " scan: " +
                       (reading.slow ? "no read by a reader process" : "a read by a reader process");
            if (!have_reference) {
                reference = got;
                have_reference = true;
                if (!got.check.empty()) return readings::text(reading) + ", the reference scan: " + got.check;
                if (got.blocks_left || got.descriptors_left)
                    return readings::text(reading) + ", the reference scan left something behind";
                continue;
            }
            if (!(got == reference)) {
                std::ostringstream out;
                out << readings::text(reading) << ", " << which << " scan:\n  got  " << got << "\n  want " << reference;
                return out.str();
            }
        }
        if (!process_state::threads_go_idle()) return readings::text(reading) + ": a thread is still at work";
    }
    return "";
}

class DirTreeReadings : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("readings");
        plat_reset_faults();
        plat_fake_dirs_clear();
    }
    void TearDown() override {
        fixture::machine("C=" + root, root);
        if (GetParam().remove) GetParam().remove(root);
        fixture::remove_tree(root);
    }
    std::string root;
};

TEST_P(DirTreeReadings, EveryReadingGivesTheSameTree) {
    Layout layout;
    GetParam().make(root, &layout);
    EXPECT_EQ(compare_readings(root, layout), "");
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Fixture, DirTreeReadings, ::testing::ValuesIn(cases), case_name);

/* Directories the scan cannot read (mode 000), can enter but not list
 * (111), or can list but not enter (444: their sub-directories are found
 * but cannot be opened), with sub-directories, beside readable ones.  Root
 * reads everything, so the scans run in a child that has given up its
 * privileges; it answers through its exit code (0 same everywhere, 90 no
 * unprivileged user, 91 the locks did not hold, else 1 and the difference
 * on stderr).  The pool is one thread when the child is made, so the child
 * starts from a process of one thread. */
TEST(DirTreeReadingsLocked, UnreadableDirectoriesGiveTheSameTreeEverywhere) {
    std::string root = fixture::make_temp_dir("locked");
    dirs(root, {"A/LOCKED/INNER", "A/OPEN/X", "B/NOLIST/SUB/DEEP", "B/NOENTER/SUB/DEEP", "B/NOENTER/SUB2", "C"});
    chmod(root.c_str(), 0755);
    chmod((root + "/A/LOCKED").c_str(), 0);
    chmod((root + "/B/NOLIST").c_str(), 0111);
    chmod((root + "/B/NOENTER").c_str(), 0444);
    MachineOptions one_thread;
    one_thread.threads = 1;
    fixture::machine("C=" + root, root, one_thread);
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        if (access((root + "/A/LOCKED").c_str(), R_OK) == 0 || access((root + "/B/NOENTER/SUB").c_str(), F_OK) == 0)
            _exit(91);
        std::string difference = compare_readings(root, Layout{});
        if (difference.empty()) {
            /* the reference itself: what each lock lets the scan see */
            set_up(root, Layout{}, Reading{1, false});
            Scan s = scan();
            const std::vector<tree_check::Row> want = {{0, "<ROOT>"}, {1, "A"},       {2, "LOCKED"}, {2, "OPEN"},
                                                       {3, "X"},      {1, "B"},       {2, "NOENTER"}, {3, "SUB"},
                                                       {3, "SUB2"},   {2, "NOLIST"},  {1, "C"}};
            if (s.shape.rows != want) {
                std::ostringstream out;
                out << "the one-thread scan: " << s;
                difference = out.str();
            }
        }
        if (difference.empty()) _exit(0);
        std::fprintf(stderr, "%s\n", difference.c_str());
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    fixture::remove_tree(root);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 90) GTEST_SKIP() << "no unprivileged user to run the scans as";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
