// SPDX-License-Identifier: MIT
/* Find first / find next on fixture drives: order, "." and "..",
 * attributes, times, sizes, masks, links, FIFOs, vanished and unreadable
 * directories, fake directories, and the search handle's bounds. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/base/clock.h"
#include "platform/machine/dirs/dir_stamp.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "platform/machine_setup.h"
#include "tests/support/co_user.h"
#include "tests/support/find_rows.h"
#include "tests/support/fixture.h"

namespace {

using Row = fixture::FindRow;

std::vector<Row> list(const char* pattern, int mask, int* last_errno = nullptr) {
    return fixture::find_rows(pattern, mask, last_errno);
}

std::vector<std::string> names(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(r.name);
    return out;
}

/* Sets back the mtime of dir and of every directory below it, so that a
 * change made on the host a moment later moves their stamps even within
 * one tick of the file system's clock. */
void set_back(const std::string& dir) {
    auto old = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(100);
    std::filesystem::last_write_time(dir, old);
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_directory() && !e.is_symlink()) std::filesystem::last_write_time(e.path(), old);
}

class FindTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("find");
        fixture::machine("C=" + root, root);
    }
    void TearDown() override {
        plat_fake_dirs_clear();
        plat_reset_faults();
        clock_set(ClockSetting{});
        fixture::remove_tree(root);
    }
    std::string root;
};

TEST_F(FindTest, OrderDotsFirstOutsideTheRootThenByteOrderOfShortNames) {
    fixture::make_dir(root + "/sub");
    fixture::make_file(root + "/sub/zeta.txt");
    fixture::make_file(root + "/sub/Alpha.txt");
    fixture::make_file(root + "/sub/a long name.txt");
    fixture::make_dir(root + "/sub/mid");
    fixture::make_file(root + "/sub/_under");
    fixture::make_file(root + "/top");
    EXPECT_EQ(names(list("C:\\SUB\\*.*", 0x3F)),
              (std::vector<std::string>{".", "..", "ALONGN~1.TXT", "ALPHA.TXT", "MID", "ZETA.TXT", "_UNDER"}));
    EXPECT_EQ(names(list("C:\\*.*", 0x3F)), (std::vector<std::string>{"SUB", "TOP"}));
    int e = 0;
    list("C:\\*.*", 0x3F, &e);
    EXPECT_EQ(e, 18);
}

TEST_F(FindTest, AttributesSizesAndTimes) {
    time_t when = fixture::utc(2001, 2, 3, 14, 25, 36);
    fixture::make_file(root + "/plain.txt", 1234, when);
    fixture::make_file(root + "/ro.txt", 1, when);
    chmod((root + "/ro.txt").c_str(), 0444);
    fixture::make_file(root + "/.hidden", 5, when);
    fixture::make_dir(root + "/.hdir", when);
    fixture::make_dir(root + "/dir", when);
    fixture::make_file(root + "/old.txt", 0, fixture::utc(1975, 6, 1));
    fixture::make_file(root + "/future.txt", 0, fixture::utc(2150, 6, 1));
    fixture::make_file(root + "/huge.bin");
    ASSERT_EQ(truncate((root + "/huge.bin").c_str(), 3LL << 30), 0);  /* sparse: no disk used */
    symlink("dir", (root + "/linkdir").c_str());
    symlink("nowhere", (root + "/dangling").c_str());
    symlink("loop", (root + "/loop").c_str());
    mkfifo((root + "/fifo").c_str(), 0644);
    std::vector<Row> rows = list("C:\\*.*", 0x3F);
    auto find = [&](const std::string& n) {
        for (const Row& r : rows)
            if (r.name == n) return r;
        ADD_FAILURE() << "no entry " << n;
        return Row{};
    };
    uint16_t packed_time = (14 << 11) | (25 << 5) | 18;
    uint16_t packed_date = ((2001 - 1980) << 9) | (2 << 5) | 3;
    Row plain = find("PLAIN.TXT");
    EXPECT_EQ(plain.attrib, 0x20);
    EXPECT_EQ(plain.size, 1234u);
    EXPECT_EQ(plain.time, packed_time);
    EXPECT_EQ(plain.date, packed_date);
    EXPECT_EQ(find("RO.TXT").attrib, 0x21);
    EXPECT_EQ(find("HIDDEN~1").attrib, 0x22);
    EXPECT_EQ(find("HDIR~1").attrib, 0x12);
    Row dir = find("DIR");
    EXPECT_EQ(dir.attrib, 0x10);
    EXPECT_EQ(dir.date, packed_date);
    EXPECT_EQ(find("LINKDIR").attrib, 0x14);
    Row dangling = find("DANGLING");
    EXPECT_EQ(dangling.attrib, 0x20);
    EXPECT_EQ(dangling.size, 0u);
    EXPECT_EQ(find("LOOP").attrib, 0x20);
    EXPECT_EQ(find("FIFO").attrib, 0x24);
    EXPECT_EQ(find("FIFO").size, 0u);
    EXPECT_EQ(find("HUGE.BIN").size, 0x7FFFFFFFu);
    Row old = find("OLD.TXT");
    EXPECT_EQ(old.date, (1 << 5) | 1);
    EXPECT_EQ(old.time, 0);
    Row future = find("FUTURE.TXT");
    EXPECT_EQ(future.date, (127 << 9) | (12 << 5) | 31);
    EXPECT_EQ(future.time, (23 << 11) | (59 << 5) | 29);
}

TEST_F(FindTest, MasksSelectKinds) {
    fixture::make_file(root + "/d/file.txt");
    fixture::make_file(root + "/d/.hid");
    fixture::make_dir(root + "/d/sub");
    fixture::make_dir(root + "/d/.hsub");
    symlink("sub", (root + "/d/link").c_str());
    struct Case {
        int mask;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {0x3F, {".", "..", "FILE.TXT", "HID~1", "HSUB~1", "LINK", "SUB"}},
        {0x10, {".", "..", "SUB"}},
        {0x00, {"FILE.TXT"}},
        {0x02, {"FILE.TXT", "HID~1"}},
        {0x16, {".", "..", "FILE.TXT", "HID~1", "HSUB~1", "LINK", "SUB"}},
    };
    for (const Case& c : cases) EXPECT_EQ(names(list("C:\\D\\*.*", c.mask)), c.expected) << "mask " << c.mask;
}

TEST_F(FindTest, WildcardsOnTheShortName) {
    for (const char* n : {"a.txt", "ab.txt", "abc", "b.doc", "readme", "long name.text"})
        fixture::make_file(root + "/" + n);
    struct Case {
        const char* pattern;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"*.*", {"A.TXT", "AB.TXT", "ABC", "B.DOC", "LONGNA~1.TEX", "README"}},
        {"*", {"A.TXT", "AB.TXT", "ABC", "B.DOC", "LONGNA~1.TEX", "README"}},
        {"*.TXT", {"A.TXT", "AB.TXT"}},
        {"a*.*", {"A.TXT", "AB.TXT", "ABC"}},
        {"?.*", {"A.TXT", "B.DOC"}},
        {"ABC", {"ABC"}},
        {"ABC.*", {"ABC"}},
        {"*.", {"ABC", "README"}},
        {"readme", {"README"}},
        {"LONGNA~1.TEX", {"LONGNA~1.TEX"}},
        {"*.T?T", {"A.TXT", "AB.TXT"}},
    };
    for (const Case& c : cases) {
        std::string pattern = std::string("C:\\") + c.pattern;
        EXPECT_EQ(names(list(pattern.c_str(), 0x3F)), c.expected) << c.pattern;
    }
    int e = 0;
    EXPECT_TRUE(list("C:\\*.XYZ", 0x3F, &e).empty());
    EXPECT_EQ(e, 18);
}

TEST_F(FindTest, FailuresCarryTheSystemCodes) {
    fixture::make_file(root + "/file.txt");
    struct Case {
        const char* pattern;
        int code;
    };
    const Case cases[] = {
        {"C:\\MISSING\\*.*", 3},
        {"C:\\FILE.TXT\\*.*", 3},
        {"C:\\*\\*.*", 3},
        {"Q:\\*.*", 15},
        {"C:\\\\*.*", 3},
        {"", 3},
    };
    for (const Case& c : cases) {
        int e = 0;
        EXPECT_TRUE(list(c.pattern, 0x3F, &e).empty()) << c.pattern;
        EXPECT_EQ(e, c.code) << c.pattern;
    }
    std::string long_pattern = "C:\\" + std::string(130, 'A') + "\\*.*";
    int e = 0;
    list(long_pattern.c_str(), 0x3F, &e);
    EXPECT_EQ(e, 3);
}

TEST_F(FindTest, SucceedingCallsLeaveErrnoAlone) {
    fixture::make_file(root + "/one");
    fixture::make_file(root + "/two");
    FindBlock block;
    errno = 77;
    ASSERT_EQ(sys_find_first("C:\\*.*", 0x3F, &block), 0);
    EXPECT_EQ(errno, 77);
    ASSERT_EQ(sys_find_next(&block), 0);
    EXPECT_EQ(errno, 77);
}

TEST_F(FindTest, VanishedDirectoryKeepsTheListingReadAtFindFirst) {
    fixture::make_file(root + "/gone/a");
    fixture::make_file(root + "/gone/b");
    FindBlock block;
    ASSERT_EQ(sys_find_first("C:\\GONE\\*.*", 0x3F, &block), 0);
    fixture::remove_tree(root + "/gone");
    std::vector<std::string> rest;
    while (sys_find_next(&block) == 0) rest.push_back(block.name);
    EXPECT_EQ(rest, (std::vector<std::string>{"..", "A", "B"}));
    EXPECT_EQ(errno, 18);
    int e = 0;
    EXPECT_TRUE(list("C:\\GONE\\*.*", 0x3F, &e).empty());
    EXPECT_EQ(e, 3);
}

TEST_F(FindTest, UnreadableDirectoryIsPermissionDenied) {
    /* Root reads every directory, so the search runs in a child that has
     * given up its privileges. */
    fixture::make_dir(root + "/locked");
    chmod(root.c_str(), 0755);
    chmod((root + "/locked").c_str(), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        int e = 0;
        std::vector<Row> rows = list("C:\\LOCKED\\*.*", 0x3F, &e);
        _exit(rows.empty() ? e : 91);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

using Notes = std::vector<std::pair<std::string, int>>;

void take_note(const char* dos_dir, int code, void* context) {
    static_cast<Notes*>(context)->emplace_back(dos_dir, code);
}

TEST_F(FindTest, AFindThatCannotReadItsDirectoryIsNotedWhileANoteIsSet) {
    fixture::make_dir(root + "/sub/inner");
    struct Case {
        const char* pattern;
        int mask;
        Notes notes;
    };
    const Case cases[] = {
        {"C:\\GONE\\*.*", 0x3F, {{"C:\\GONE", 3}}},
        {"gone\\*.*", 0x3F, {{"C:\\GONE", 3}}},                 // relative to the current directory
        {"C:\\SUB\\GONE\\*.*", 0x10, {{"C:\\SUB\\GONE", 3}}},  // the tree scan's mask
        {"C:\\SUB\\INNER\\*.*", 0x10, {}},                    // read, with "." and ".."
        {"C:\\SUB\\NOMATCH.*", 0x3F, {}},                      // read, nothing matches
        {"C:\\*.*", 0x3F, {}},
    };
    for (const Case& c : cases) {
        Notes notes;
        plat_note_unreadable(take_note, &notes);
        list(c.pattern, c.mask);
        plat_note_unreadable(nullptr, nullptr);
        EXPECT_EQ(notes, c.notes) << c.pattern;
    }
    Notes stale;  /* a note set and taken back notes nothing */
    plat_note_unreadable(take_note, &stale);
    plat_note_unreadable(nullptr, nullptr);
    list("C:\\GONE\\*.*", 0x3F);
    EXPECT_TRUE(stale.empty());
    /* A directory without read permission, read by another user (the
     * tests run as root, who reads every directory): the note's code is
     * the child's exit code. */
    if (!co_user::available()) GTEST_SKIP() << "needs root to act as another user";
    fixture::make_dir(root + "/locked");
    chmod(root.c_str(), 0755);
    chmod((root + "/locked").c_str(), 0);
    int code = co_user::run([] {
        Notes notes;
        plat_note_unreadable(take_note, &notes);
        list("C:\\LOCKED\\*.*", 0x10);
        return notes.size() == 1 && notes[0].first == "C:\\LOCKED" ? notes[0].second : 91;
    });
    EXPECT_EQ(code, 5);
}

TEST_F(FindTest, FakeDirectoriesGiveTheirEntriesInTheirOrder) {
    const FakeEntry entries[] = {
        {"ZED", 0x10, 0, 0x21, 0},
        {".", 0x10, 0, 0x21, 0},
        {"VOLUME", 0x08, 0, 0x21, 0},
        {"FILE.TXT", 0x20, 0x1234, 0x2345, 99},
        {"HID", 0x12, 0, 0x21, 0},
    };
    plat_fake_dir("C:\\FAKE", entries, 5);
    EXPECT_EQ(names(list("C:\\FAKE\\*.*", 0x3F)), (std::vector<std::string>{"ZED", ".", "VOLUME", "FILE.TXT", "HID"}));
    EXPECT_EQ(names(list("c:/fake/*.*", 0x10)), (std::vector<std::string>{"ZED", ".", "FILE.TXT"}));
    EXPECT_EQ(names(list("C:\\FAKE\\*.TXT", 0x3F)), (std::vector<std::string>{"FILE.TXT"}));
    std::vector<Row> rows = list("C:\\FAKE\\FILE.TXT", 0x3F);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].time, 0x1234);
    EXPECT_EQ(rows[0].date, 0x2345);
    EXPECT_EQ(rows[0].size, 99u);
    plat_fake_dir("X:\\NOWHERE", entries, 1);
    EXPECT_EQ(names(list("X:\\NOWHERE\\*.*", 0x3F)), (std::vector<std::string>{"ZED"}));
    plat_fake_dir("C:\\EMPTY", nullptr, 0);
    int e = 0;
    EXPECT_TRUE(list("C:\\EMPTY\\*.*", 0x3F, &e).empty());
    EXPECT_EQ(e, 18);
}

TEST_F(FindTest, ManyAbandonedSearchesStayBoundedAndOldOnesEnd) {
    fixture::make_file(root + "/a");
    fixture::make_file(root + "/b");
    FindBlock first;
    ASSERT_EQ(sys_find_first("C:\\*.*", 0x3F, &first), 0);
    for (int i = 0; i < 200; ++i) {
        FindBlock block;
        ASSERT_EQ(sys_find_first("C:\\*.*", 0x3F, &block), 0);
    }
    EXPECT_NE(sys_find_next(&first), 0);  /* evicted */
    EXPECT_EQ(errno, 18);
    FindBlock garbage = {};
    EXPECT_NE(sys_find_next(&garbage), 0);
    EXPECT_EQ(errno, 18);
}

/* A search gives its slot back once it has delivered its last entry,
 * whether or not the caller asks past the end: an unfinished search
 * outlives any number of finished ones. */
TEST_F(FindTest, FinishedSearchesGiveTheirSlotsBack) {
    fixture::make_file(root + "/a");
    fixture::make_file(root + "/b");
    fixture::make_file(root + "/c");
    const std::vector<Row> all = list("C:\\*.*", 0x3F);
    ASSERT_GE(all.size(), 3u);
    for (bool past_the_end : {false, true}) {
        SCOPED_TRACE(past_the_end ? "asked past the end" : "stopped at the last entry");
        FindBlock open;
        ASSERT_EQ(sys_find_first("C:\\*.*", 0x3F, &open), 0);
        for (int i = 0; i < 200; ++i) {
            FindBlock block;
            ASSERT_EQ(sys_find_first("C:\\*.*", 0x3F, &block), 0);
            for (size_t k = 1; k < all.size(); ++k) ASSERT_EQ(sys_find_next(&block), 0);
            if (past_the_end) {
                EXPECT_NE(sys_find_next(&block), 0);
                EXPECT_EQ(errno, 18);
            }
        }
        std::vector<std::string> rest;
        while (sys_find_next(&open) == 0) rest.push_back(open.name);
        EXPECT_EQ(errno, 18);
        ASSERT_EQ(rest.size(), all.size() - 1);
        for (size_t k = 0; k < rest.size(); ++k) EXPECT_EQ(rest[k], all[k + 1].name);
    }
}

TEST_F(FindTest, TranslationFollowsChangesOnTheHost) {
    fixture::make_file(root + "/a/long dir name/old.txt");
    EXPECT_EQ(names(list("C:\\A\\LONGDI~1\\*.*", 0x3F)), (std::vector<std::string>{".", "..", "OLD.TXT"}));
    /* A new name that sorts first takes the alias ~1; the old one becomes ~2. */
    fixture::make_file(root + "/a/long dir a/new.txt");
    EXPECT_EQ(names(list("C:\\A\\LONGDI~1\\*.*", 0x3F)), (std::vector<std::string>{".", "..", "NEW.TXT"}));
    EXPECT_EQ(names(list("C:\\A\\LONGDI~2\\*.*", 0x3F)), (std::vector<std::string>{".", "..", "OLD.TXT"}));
    std::filesystem::rename(root + "/a", root + "/b");
    int e = 0;
    EXPECT_TRUE(list("C:\\A\\LONGDI~2\\*.*", 0x3F, &e).empty());
    EXPECT_EQ(e, 3);
    EXPECT_EQ(names(list("C:\\B\\LONGDI~2\\*.*", 0x3F)), (std::vector<std::string>{".", "..", "OLD.TXT"}));
}

TEST_F(FindTest, AliasesAreTheSameForTheSameContentsWhateverTheCreationOrder) {
    std::vector<std::string> hosts = {"long name one", "Long Name One", "long name two", "LONGNA~1", "x y", "X Y"};
    for (const std::string& h : hosts) fixture::make_file(root + "/first/" + h);
    for (auto it = hosts.rbegin(); it != hosts.rend(); ++it) fixture::make_file(root + "/second/" + *it);
    std::vector<std::string> first = names(list("C:\\FIRST\\*.*", 0x3F));
    EXPECT_EQ(first, names(list("C:\\SECOND\\*.*", 0x3F)));
    EXPECT_EQ(first, names(list("C:\\FIRST\\*.*", 0x3F)));
    EXPECT_EQ(first, (std::vector<std::string>{".", "..", "LONGNA~1", "LONGNA~2", "LONGNA~3", "LONGNA~4", "XY~1", "XY~2"}));
}

TEST_F(FindTest, NonAsciiNamesComeAsCp437AndTranslateBack) {
    fixture::make_file(root + "/\xc3\xa4rger.txt", 7);
    fixture::make_file(root + "/bad\xff.txt", 3);
    std::vector<Row> rows = list("C:\\*.*", 0x3F);
    ASSERT_EQ(names(rows), (std::vector<std::string>{"BAD_~1.TXT", "\x8eRGER.TXT"}));  /* ä has its Ä: nothing lost */
    SysFile* f = sys_fopen("C:\\\x8eRGER.TXT", "rb");
    ASSERT_NE(f, nullptr);
    char buf[16];
    EXPECT_EQ(sys_fread(buf, 1, sizeof buf, f), 7u);
    sys_fclose(f);
    EXPECT_EQ(sys_file_exists("C:\\BAD_~1.TXT"), 1);
}

TEST_F(FindTest, DeviceNamesAndTrailingDotsAsTheDriveShowsThem) {
    /* A file never shows under a name that opens a device on the machine;
     * a trailing dot or blank is dropped without costing a tail. */
    fixture::make_file(root + "/aux.c", 5);
    fixture::make_file(root + "/con", 6);
    fixture::make_file(root + "/readme.", 4);
    fixture::make_file(root + "/stra\xc3\x9f" "e", 2);
    EXPECT_EQ(names(list("C:\\*.*", 0x3F)), (std::vector<std::string>{"AUX~1.C", "CON~1", "README", "STRA\xe1" "E"}));
    for (const char* dos : {"C:\\AUX~1.C", "C:\\CON~1", "C:\\README", "C:\\STRA\xe1" "E"}) EXPECT_EQ(sys_file_exists(dos), 1) << dos;
}

TEST_F(FindTest, NewEntriesInAnOldDirectoryAreSeenAtOnce) {
    /* A directory with an old time is remembered; what is made in it right
     * after a listing must still be found. */
    fixture::make_file(root + "/old/a.txt");
    fixture::make_dir(root + "/old", fixture::utc(1999, 1, 1));
    EXPECT_EQ(names(list("C:\\OLD\\*.*", 0x3F)), (std::vector<std::string>{".", "..", "A.TXT"}));
    fixture::make_file(root + "/old/b.txt");
    fixture::make_dir(root + "/old", fixture::utc(1999, 1, 1));
    EXPECT_EQ(sys_file_exists("C:\\OLD\\B.TXT"), 1);
    SysFile* f = sys_fopen("C:\\OLD\\B.TXT", "rb");
    EXPECT_NE(f, nullptr);
    if (f) sys_fclose(f);
    EXPECT_EQ(names(list("C:\\OLD\\*.*", 0x3F)), (std::vector<std::string>{".", "..", "A.TXT", "B.TXT"}));
}

TEST_F(FindTest, DirectoriesMaskGivesTheNamesOfTheFullListing) {
    /* The directories-only read works out aliases only when it must; its
     * names are those of the full listing, whatever the files around. */
    const char* const pool[] = {"sub", "SUB", "Sub", "long name", "Long Name", "LONGNA~1", "longna~1", "longname",
                                "x y", "X Y", "XY~1", "a.b.c", "AB~1.C", "readme.txt", "README.TXT", "d+e",
                                "D_E", ".dot", "12345678", "123456789", "caf\xc3\xa9", "CAF\x90~1"};
    std::mt19937 random(1222);
    for (int round = 0; round < 40; ++round) {
        std::string dir = root + "/r" + std::to_string(round);
        fixture::make_dir(dir);
        std::set<std::string> used;
        for (int i = 0; i < 10; ++i) {
            std::string name = pool[random() % (sizeof pool / sizeof pool[0])];
            if (!used.insert(name).second) continue;
            if (random() % 2) fixture::make_dir(dir + "/" + name);
            else fixture::make_file(dir + "/" + name);
        }
        std::string pattern = "C:\\R" + std::to_string(round) + "\\*.*";
        std::vector<std::string> expected;
        for (const Row& r : list(pattern.c_str(), 0x3F))
            if (r.attrib == 0x10) expected.push_back(r.name);
        std::vector<Row> dirs = list(pattern.c_str(), 0x10);
        EXPECT_EQ(names(dirs), expected) << pattern;
        for (const Row& r : dirs) {
            EXPECT_EQ(r.attrib, 0x10) << r.name;
            EXPECT_EQ(r.date, (1 << 5) | 1) << r.name;
        }
    }
}

TEST_F(FindTest, DirectoriesMaskLeavesOutMountPointsAndLinks) {
    /* The tree scan never crosses into another drive or follows a link. */
    fixture::make_dir(root + "/mnt/data");
    fixture::make_dir(root + "/mnt/plain");
    fixture::make_dir(root + "/mnt/Zed");
    symlink("plain", (root + "/mnt/link").c_str());
    fixture::machine("C=" + root + ";D=" + root + "/mnt/data", root);
    EXPECT_EQ(names(list("C:\\MNT\\*.*", 0x10)), (std::vector<std::string>{".", "..", "PLAIN", "ZED"}));
    EXPECT_EQ(names(list("C:\\MNT\\*.*", 0x3F)), (std::vector<std::string>{".", "..", "DATA", "LINK", "PLAIN", "ZED"}));
    EXPECT_EQ(names(list("C:\\MNT\\P*.*", 0x10)), (std::vector<std::string>{"PLAIN"}));
    EXPECT_EQ(names(list("C:\\MNT\\Z*", 0x10)), (std::vector<std::string>{"ZED"}));
}

TEST_F(FindTest, ListsKeptForAnOldTreeFollowChanges) {
    /* Sub-directory lists are kept only for directories older than the
     * time-stamp grain, so this tree has to age first: the engine's clock
     * runs ahead of the stamps (which can run ahead of time() a little).
     * The finds below visit the tree in no scan's order, so this is the
     * engine's own keeping on one thread: reading ahead would still hold
     * work for directories a scan would visit later. */
    MachineOptions one_thread;
    one_thread.threads = 1;
    fixture::machine("C=" + root, root, one_thread);
    for (const char* d : {"t/s/long dir b/x", "t/s/long dir c/y", "h/long dir p/w", "h/plain/v", "t/n/long name/q",
                          "t/u/long name/q"})
        fixture::make_dir(root + "/" + d);
    fixture::make_file(root + "/t/n/LONGNA~1");
    fixture::make_file(root + "/t/u/LONGNA~1");
    set_back(root);
    ClockSetting clock = clock_standing(static_cast<int64_t>(time(nullptr)) + 10, 1000);
    clock_set(clock);
    struct Case {
        const char* pattern;
        std::vector<std::string> expected;
    };
    const Case before[] = {
        {"C:\\*.*", {"H", "T"}},
        {"C:\\T\\*.*", {".", "..", "N", "S", "U"}},
        {"C:\\T\\N\\*.*", {".", "..", "LONGNA~2"}},
        {"C:\\T\\N\\LONGNA~2\\*.*", {".", "..", "Q"}},
        {"C:\\T\\N\\LONGNA~2\\Q\\*.*", {".", ".."}},
        {"C:\\T\\U\\*.*", {".", "..", "LONGNA~2"}},
        {"C:\\T\\U\\LONGNA~2\\*.*", {".", "..", "Q"}},
        {"C:\\T\\U\\LONGNA~2\\Q\\*.*", {".", ".."}},
        {"C:\\T\\S\\*.*", {".", "..", "LONGDI~1", "LONGDI~2"}},
        {"C:\\T\\S\\LONGDI~1\\*.*", {".", "..", "X"}},
        {"C:\\T\\S\\LONGDI~2\\*.*", {".", "..", "Y"}},
        {"C:\\H\\*.*", {".", "..", "LONGDI~1", "PLAIN"}},
        {"C:\\H\\LONGDI~1\\*.*", {".", "..", "W"}},
        {"C:\\H\\PLAIN\\*.*", {".", "..", "V"}},
        {"C:\\T\\S\\LONGDI~1\\X\\*.*", {".", ".."}},
        {"C:\\T\\S\\LONGDI~2\\Y\\*.*", {".", ".."}},
        {"C:\\H\\LONGDI~1\\W\\*.*", {".", ".."}},
        {"C:\\H\\PLAIN\\V\\*.*", {".", ".."}},
    };
    auto open_files = [] {
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it) ++n;
        return n;
    };
    size_t open_before = open_files();
    for (const Case& c : before) EXPECT_EQ(names(list(c.pattern, 0x10)), c.expected) << c.pattern;
    /* every directory was read, so none is kept open */
    EXPECT_EQ(open_files(), open_before);
    const char* host = plat_host_path("C:\\T\\S\\LONGDI~2\\Y");
    EXPECT_EQ(std::string(host ? host : "?"), root + "/t/s/long dir c/y");

    /* A directory replaced on the host, once the second it was last
     * checked in is over. */
    std::filesystem::rename(root + "/h", root + "/h-old");
    fixture::make_dir(root + "/h/long dir q/z");
    clock.steady += 1000000;  /* the next second */
    clock_set(clock);
    EXPECT_EQ(names(list("C:\\H\\LONGDI~1\\*.*", 0x10)), (std::vector<std::string>{".", "..", "Z"}));
    int e = 0;
    EXPECT_TRUE(list("C:\\H\\PLAIN\\*.*", 0x10, &e).empty());
    EXPECT_EQ(e, 3);
    EXPECT_EQ(names(list("C:\\*.*", 0x10)), (std::vector<std::string>{"H", "H-OLD", "T"}));

    /* So is a removed file whose name a directory's alias had to avoid. */
    EXPECT_EQ(names(list("C:\\T\\N\\LONGNA~2\\Q\\*.*", 0x10)), (std::vector<std::string>{".", ".."}));
    ASSERT_EQ(sys_remove("C:\\T\\N\\LONGNA~1"), 0);
    EXPECT_TRUE(list("C:\\T\\N\\LONGNA~2\\Q\\*.*", 0x10, &e).empty());
    EXPECT_EQ(e, 3);
    EXPECT_EQ(names(list("C:\\T\\N\\LONGNA~1\\*.*", 0x10)), (std::vector<std::string>{".", "..", "Q"}));
    /* and by paths remembered from full listings (the lists went with
     * the removal above) */
    EXPECT_EQ(names(list("C:\\T\\U\\LONGNA~2\\Q\\*.*", 0x3F)), (std::vector<std::string>{".", ".."}));
    ASSERT_EQ(sys_remove("C:\\T\\U\\LONGNA~1"), 0);
    EXPECT_TRUE(list("C:\\T\\U\\LONGNA~2\\Q\\*.*", 0x3F, &e).empty());
    EXPECT_EQ(e, 3);

    /* A rename through the services is seen at once, even by a list
     * checked within this second: the other long name takes the freed
     * alias. */
    EXPECT_EQ(names(list("C:\\T\\S\\LONGDI~2\\*.*", 0x10)), (std::vector<std::string>{".", "..", "Y"}));
    EXPECT_EQ(names(list("C:\\T\\S\\LONGDI~1\\X\\*.*", 0x10)), (std::vector<std::string>{".", ".."}));
    ASSERT_EQ(sys_rename("C:\\T\\S\\LONGDI~1", "C:\\T\\S\\OLDB"), 0);
    EXPECT_TRUE(list("C:\\T\\S\\LONGDI~1\\X\\*.*", 0x10, &e).empty());
    EXPECT_EQ(e, 3);
    EXPECT_EQ(names(list("C:\\T\\S\\LONGDI~1\\*.*", 0x10)), (std::vector<std::string>{".", "..", "Y"}));
    EXPECT_EQ(names(list("C:\\T\\S\\OLDB\\*.*", 0x10)), (std::vector<std::string>{".", "..", "X"}));
}

TEST_F(FindTest, KeptListsFollowTheGrainAndTheSecond) {
    /* A list is kept only for a directory settled for longer than the
     * grain, and a kept list is trusted without a stat within the second
     * it was checked in.  A change made on the host behind the services'
     * back (a renamed directory keeps its alias but not its host name)
     * shows which list the scan used. */
    fixture::make_dir(root + "/d/long dir a/x");
    int64_t now = time(nullptr);  /* ctime: set_back makes it now */
    struct Step {
        int64_t wall_ahead;  /* the clock ahead of the host's time */
        bool next_second;    /* the tick moves on before the second look */
        bool stale;          /* the second look still sees the old host name */
    };
    const Step steps[] = {
        {0, false, false},   /* changed within the grain: never kept */
        {10, false, true},   /* settled and checked this second: trusted as kept */
        {10, true, false},   /* settled, a new second: checked, and read again */
    };
    int64_t tick = 5000;
    int round = 0;
    for (const Step& step : steps) {
        std::string from = root + "/d/long dir " + (round % 2 ? "b" : "a");
        std::string to = root + "/d/long dir " + (round % 2 ? "a" : "b");
        ++round;
        tick += 10;
        set_back(root + "/d");
        clock_set(clock_standing(now + step.wall_ahead, tick));
        EXPECT_EQ(names(list("C:\\D\\*.*", 0x10)), (std::vector<std::string>{".", "..", "LONGDI~1"}));
        std::filesystem::rename(from, to);
        if (step.next_second) clock_set(clock_standing(now + step.wall_ahead, tick + 1));
        int e = 0;
        std::vector<Row> rows = list("C:\\D\\LONGDI~1\\*.*", 0x10, &e);
        if (step.stale) {
            EXPECT_TRUE(rows.empty()) << "round " << round;
            EXPECT_EQ(e, 3) << "round " << round;
        } else {
            EXPECT_EQ(names(rows), (std::vector<std::string>{".", "..", "X"})) << "round " << round;
        }
    }
}

TEST_F(FindTest, FloppyDrivesAreNotReady) {
    int e = 0;
    list("A:\\*.*", 0x3F, &e);
    EXPECT_EQ(e, 15);  /* no handler installed yet */
}

}  // namespace
