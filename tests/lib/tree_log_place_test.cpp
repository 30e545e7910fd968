// SPDX-License-Identifier: MIT
/* Where W, R and T's log check find a drive's tree log: in the root of a
 * drive mapped by the user, in the per-user log directory for the drives
 * found in the mount table (one file per drive root), in
 * OSTREL_TREELOG_DIR for every drive, and back in the root when no log
 * directory can be had.  A log directory that is not the user's own (made
 * first by another user, a link, open to others) is neither read nor
 * written, and the refusal names it. */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <cstdlib>
#include <vector>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/error_codes.h"
#include "platform/machine_hooks.h"
#include "tests/support/co_user.h"
#include "tests/support/fixture.h"
#include "tests/support/tree_check.h"

namespace {

namespace fs = std::filesystem;
using tree_check::snapshot;

const char LOG[] = "C:\\{{tree}}.log";
constexpr size_t COLUMNS = 62;  /* what the error line leaves for the text */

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

/* Before any log is written, wherever the log would live, the drive has
 * none: its check says so and R, a read of the file and the check all
 * fail with file not found (2, what R takes for "no log yet"), never path
 * not found for a log directory that is not there.  Reading makes no log
 * directory. */
TEST_F(TreeLogPlace, NoLogYetIsFileNotFoundWhereverItWouldLive) {
    enum class Setting { home_dir, state_home, treelog_dir };
    struct Case {
        const char* what;
        bool automatic;
        Setting setting;
        const char* path;  /* below home; "" for none */
        bool make_dir;     /* path made (0700) beforehand */
    };
    const Case cases[] = {
        {"no HOME: the root", true, Setting::home_dir, "", false},
        {"state directory not made yet", true, Setting::home_dir, "/a", false},
        {"HOME a file: no state directory can be", true, Setting::home_dir, "/file", false},
        {"state directory made, empty", true, Setting::home_dir, "/b", true},
        {"XDG_STATE_HOME missing", true, Setting::state_home, "/c/state", false},
        {"XDG_STATE_HOME made, empty", true, Setting::state_home, "/d/state", true},
        {"OSTREL_TREELOG_DIR missing", true, Setting::treelog_dir, "/e/logs", false},
        {"OSTREL_TREELOG_DIR made, empty", true, Setting::treelog_dir, "/f/logs", true},
        {"OSTREL_TREELOG_DIR missing, mapped drive", false, Setting::treelog_dir, "/g/logs", false},
        {"mapped drive: its root", false, Setting::home_dir, "/h", false},
    };
    fixture::make_file(home + "/file");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string path = *k.path ? home + k.path : "";
        const std::string made = path + (k.setting == Setting::home_dir ? "/.local/state/ostrel" :
                                         k.setting == Setting::state_home ? "/ostrel" : "");
        if (k.make_dir) fixture::make_dir(made);
        if (k.make_dir) chmod(made.c_str(), 0700);
        MachineOptions options;
        const char* value = path.empty() ? nullptr : path.c_str();
        if (k.setting == Setting::home_dir) options.home = value;
        if (k.setting == Setting::state_home) options.state_home = value;
        if (k.setting == Setting::treelog_dir) options.treelog_dir = value;
        if (k.automatic) automatic(options);
        else fixture::machine("C=" + drive, drive, options);

        errno = 0;
        EXPECT_EQ(sys_file_exists(LOG), 0);
        EXPECT_EQ(errno, 2);
        errno = 0;
        EXPECT_EQ(sys_fopen(LOG, "rb"), nullptr);
        EXPECT_EQ(errno, 2);
        errno = 0;
        EXPECT_EQ(read_tree_log(nullptr, 2), nullptr);
        EXPECT_EQ(errno, 2);
        if (!path.empty() && !k.make_dir) {
            EXPECT_FALSE(fs::is_directory(made)) << made;
        }
        EXPECT_TRUE(fs::is_empty(drive));
    }
}

/* A log of a tree no one has, as another user would plant it. */
const std::string FORGED = std::string("{{log}}") + std::string(1, '\0') + "<ROOT>" + std::string(7, '\0') +
                           std::string(1, '\1') + "FORGED" + std::string(7, '\0');

/* Writes FORGED at path, open to everyone whatever the umask. */
int plant(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return 1;
    bool ok = write(fd, FORGED.data(), FORGED.size()) == static_cast<ssize_t>(FORGED.size()) && fchmod(fd, 0666) == 0;
    close(fd);
    return ok ? 0 : 2;
}

/* name -> bytes of every entry of a host directory (links by their target). */
std::map<std::string, std::string> contents(const std::string& dir) {
    std::map<std::string, std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (e.is_symlink(ec)) names[name] = "-> " + fs::read_symlink(e.path(), ec).string();
        else if (e.is_directory(ec)) names[name] = "(directory)";
        else names[name] = fixture::read_file(e.path());
    }
    return names;
}

enum class Place { home, state_home, treelog_dir };
enum class Shape { open_directory, link_to_theirs, their_open_log };

/* Another user makes the log directory first, in three shapes; every one
 * is refused: T's check sees no log, R fails, W fails, each naming the
 * directory, and nothing is read from or written to where that user can
 * read it (nor to the drive's root instead). */
TEST_F(TreeLogPlace, LogDirectoryAnotherUserMadeIsRefused) {
    if (!co_user::available()) GTEST_SKIP() << "needs root to act as another user";
    struct Case {
        Place place;
        Shape shape;
        const char* reason;
    };
    const Case cases[] = {
        {Place::home, Shape::open_directory, "not owned by you"},
        {Place::home, Shape::link_to_theirs, "a symbolic link"},
        {Place::home, Shape::their_open_log, "not owned by you"},
        {Place::state_home, Shape::open_directory, "not owned by you"},
        {Place::state_home, Shape::link_to_theirs, "a symbolic link"},
        {Place::treelog_dir, Shape::open_directory, "not owned by you"},
        {Place::treelog_dir, Shape::link_to_theirs, "a symbolic link"},
        {Place::treelog_dir, Shape::their_open_log, "not owned by you"},
    };
    chmod(home.c_str(), 0755);
    for (const Case& k : cases) {
        const std::string base = home + "/case" + std::to_string(&k - cases);
        const std::string shared = base + (k.place == Place::home ? "/.local/state" : "/shared");
        fixture::make_dir(shared);
        for (std::string at = shared; at != home; at = fs::path(at).parent_path().string()) chmod(at.c_str(), 0755);
        chmod(shared.c_str(), 0777);  // where the other user may make the directory first
        const std::string place = shared + (k.place == Place::treelog_dir ? "/logs" : "/ostrel");
        const std::string theirs = shared + "/theirs";
        SCOPED_TRACE(place);
        const std::string log_name = log_file(fs::canonical(drive).string());
        int made = co_user::run([&] {
            if (k.shape == Shape::link_to_theirs)
                return mkdir(theirs.c_str(), 0777) || chmod(theirs.c_str(), 0777) || plant(theirs + "/" + log_name) ||
                       symlink(theirs.c_str(), place.c_str());
            return mkdir(place.c_str(), 0755) || chmod(place.c_str(), k.shape == Shape::open_directory ? 0777 : 0755) ||
                   plant(place + "/" + log_name);
        });
        ASSERT_EQ(made, 0) << "the other user could not make " << place;
        const auto before = contents(shared), inside = contents(place);

        MachineOptions options;
        const std::string state = base + "/shared";
        if (k.place == Place::home) options.home = base.c_str();
        if (k.place == Place::state_home) options.state_home = state.c_str();
        if (k.place == Place::treelog_dir) options.treelog_dir = place.c_str();
        automatic(options);
        const std::string message = "Log dir " + place + ": " + k.reason;
        EXPECT_EQ(sys_file_exists(LOG), 0);
        EXPECT_EQ(found(LOG), std::set<std::string>{});
        errno = 0;
        EXPECT_EQ(read_tree_log(nullptr, 2), nullptr);
        EXPECT_EQ(errno, 5);
        EXPECT_EQ(std::string(sys_refusal_text(200)), message);
        errno = 0;
        EXPECT_EQ(write_tree_log(nullptr, tree, 2), 0);
        EXPECT_EQ(errno, 5);
        EXPECT_EQ(std::string(sys_refusal_text(200)), message);
        EXPECT_EQ(contents(shared), before);
        EXPECT_EQ(contents(place), inside);
        EXPECT_TRUE(fs::is_empty(drive));
    }
}

/* The user's own log directory that others may enter: a default place is
 * made private (0700) and used; one the user named keeps its mode, and is
 * refused while group or others may write it. */
TEST_F(TreeLogPlace, OwnOpenLogDirectory) {
    struct Case {
        Place place;
        mode_t mode;
        mode_t after;
        bool used;
    };
    const Case cases[] = {
        {Place::home, 0777, 0700, true},        {Place::home, 0755, 0700, true},
        {Place::state_home, 0777, 0700, true},  {Place::state_home, 0705, 0700, true},
        {Place::treelog_dir, 0777, 0777, false}, {Place::treelog_dir, 0770, 0770, false},
        {Place::treelog_dir, 0755, 0755, true},  {Place::treelog_dir, 0700, 0700, true},
    };
    for (const Case& k : cases) {
        const std::string base = home + "/own" + std::to_string(&k - cases);
        const std::string state = base + "/state";
        const std::string place = k.place == Place::home ? base + "/.local/state/ostrel"
                                  : k.place == Place::state_home ? state + "/ostrel" : base + "/logs";
        SCOPED_TRACE(place + " " + std::to_string(k.mode));
        fixture::make_dir(place);
        ASSERT_EQ(chmod(place.c_str(), k.mode), 0);
        MachineOptions options;
        if (k.place == Place::home) options.home = base.c_str();
        if (k.place == Place::state_home) options.state_home = state.c_str();
        if (k.place == Place::treelog_dir) options.treelog_dir = place.c_str();
        automatic(options);
        errno = 0;
        EXPECT_EQ(write_tree_log(nullptr, tree, 2), k.used ? 1 : 0);
        EXPECT_EQ(fs::status(place).permissions() & fs::perms::all, static_cast<fs::perms>(k.after));
        EXPECT_EQ(fs::is_empty(place), !k.used);
        if (!k.used) {
            EXPECT_EQ(errno, 5);
            EXPECT_EQ(std::string(sys_refusal_text(200)), "Log dir " + place + ": writable by others");
        }
        EXPECT_TRUE(fs::is_empty(drive));
    }
}

/* A log another user left in the user's own directory while it was open
 * is not read; W replaces it with the user's own. */
TEST_F(TreeLogPlace, AnotherUsersLogInTheOwnDirectory) {
    if (!co_user::available()) GTEST_SKIP() << "needs root to act as another user";
    chmod(home.c_str(), 0755);
    const std::string place = home + "/.local/state/ostrel";
    fixture::make_dir(place);
    chmod((home + "/.local").c_str(), 0755);
    chmod((home + "/.local/state").c_str(), 0755);
    chmod(place.c_str(), 0777);
    const std::string log = place + "/" + log_file(fs::canonical(drive).string());
    ASSERT_EQ(co_user::run([&] { return plant(log); }), 0);
    MachineOptions options;
    options.home = home.c_str();
    automatic(options);
    EXPECT_EQ(sys_file_exists(LOG), 0);
    errno = 0;
    EXPECT_EQ(read_tree_log(nullptr, 2), nullptr);
    EXPECT_EQ(errno, 5);
    EXPECT_EQ(std::string(sys_refusal_text(200)), "Log file in " + place + ": not owned by you");
    EXPECT_EQ(fs::status(place).permissions() & fs::perms::all, fs::perms::owner_all);
    round_trip_at(log);
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(std::string(sys_refusal_text(COLUMNS)), "");
}

/* The refusal fits the columns given, cut in the middle, and shows no
 * byte of the path that is not printable ASCII as it is. */
TEST_F(TreeLogPlace, RefusalTextFitsAndShowsNoControlBytes) {
    const std::string elsewhere = home + "/elsewhere";
    fixture::make_dir(elsewhere);
    const std::string long_name = home + "/" + std::string(40, 'x') + "\x1b]0;title\a\n" + std::string(30, 'y') + "\xc3\xa9nd";
    ASSERT_EQ(symlink(elsewhere.c_str(), long_name.c_str()), 0);
    MachineOptions options;
    options.treelog_dir = long_name.c_str();
    automatic(options);
    EXPECT_EQ(write_tree_log(nullptr, tree, 2), 0);
    const std::string text = sys_refusal_text(COLUMNS);
    EXPECT_EQ(text.size(), COLUMNS) << text;
    for (unsigned char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << text;
    EXPECT_EQ(text.rfind("Log dir " + home.substr(0, 10), 0), 0u) << text;
    EXPECT_NE(text.find("..."), std::string::npos) << text;
    EXPECT_NE(text.find("y\\303\\251nd: a symbolic link"), std::string::npos) << text;
    EXPECT_EQ(std::string(sys_refusal_text(200)),
              "Log dir " + home + "/" + std::string(40, 'x') + "\\033]0;title\\007\\012" + std::string(30, 'y') +
                  "\\303\\251nd: a symbolic link");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // A path that is not refused leaves no reason behind.
    EXPECT_EQ(sys_file_exists("C:\\NONE.TXT"), 0);
    EXPECT_EQ(std::string(sys_refusal_text(COLUMNS)), "");
}

/* A disk image's drive is never written: its log goes to OSTREL_TREELOG_DIR,
 * named after the image file, or W meets the write-protected disk. */
TEST_F(TreeLogPlace, ADiskImagesLogIsKeptInTheTreelogDirElseItIsWriteProtected) {
    const std::string image = other + "/floppy.img";
    std::string make = "mkfs.fat -C -n LOGS '" + image + "' 720 >/dev/null 2>&1 && MTOOLS_SKIP_CHECK=1 mmd -i '" +
                       image + "' ::ALPHA ::ALPHA/BETA";
    ASSERT_EQ(std::system(make.c_str()), 0) << "mkfs.fat and mtools";
    std::ifstream in(image, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string dir = home + "/logs";
    const char a_log[] = "A:\\{{tree}}.log";
    MachineOptions options;
    options.treelog_dir = dir.c_str();
    fixture::machine("C=" + drive + ";A=" + image, drive, options);
    DirNode* scanned = build_dir_tree(0);
    ASSERT_NE(scanned, nullptr);
    EXPECT_EQ(snapshot(scanned), snapshot(tree));
    ASSERT_EQ(write_tree_log(nullptr, scanned, 0), 1);
    free_dir_tree(scanned);
    EXPECT_TRUE(fs::is_regular_file(dir + "/" + log_file(image))) << log_file(image);
    EXPECT_EQ(sys_file_exists(a_log), 1);
    EXPECT_EQ(found("A:\\*.*"), (std::set<std::string>{"ALPHA", "LOGS"}));
    DirNode* back = read_tree_log(nullptr, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(snapshot(back), snapshot(tree));
    free_dir_tree(back);

    fixture::machine("C=" + drive + ";A=" + image, drive, MachineOptions{});
    static std::vector<unsigned> codes;
    codes.clear();
    sys_set_critical_handler([](unsigned code, unsigned, const uint8_t*) {
        codes.push_back(code);
        sys_fail_call(-1);
    });
    EXPECT_EQ(write_tree_log(nullptr, tree, 0), 0);
    sys_set_critical_handler(nullptr);
    EXPECT_EQ(codes, std::vector<unsigned>{DEV_WRITE_PROTECTED});
    EXPECT_EQ(sys_file_exists(a_log), 0);
    std::ifstream again(image, std::ios::binary);
    EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()) == before)
        << "the image changed";
}

}  // namespace
