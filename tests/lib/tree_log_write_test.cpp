// SPDX-License-Identifier: MIT
/* Tree-log writes that must stay inside the drive and whole: links planted
 * under the names the writer may use, two writers at once, a signal or a
 * SIGKILL at a random point of a large write (with new files that have no
 * name until complete, and with named, locked ones as on file systems
 * without such files), the clearing of what killed writers left, a root
 * the user may not write beside a log the user may, and reads bounded by
 * the machine's heap limit.  Writers and unprivileged users run in forked
 * children. */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/co_user.h"
#include "tests/support/fixture.h"
#include "tests/support/tree_check.h"

namespace {

namespace fs = std::filesystem;
using tree_check::Row;
using tree_check::snapshot;
using tree_check::Snapshot;

constexpr uid_t NOBODY = 65534;

/* A tree of n directories under the root: levels 1 and 2 in turn. */
std::vector<Row> rows_of_size(int n, char tag) {
    std::vector<Row> rows = {{0, "<ROOT>"}};
    char name[13];
    for (int i = 1; i < n; ++i) {
        std::snprintf(name, sizeof name, "%c%07d", tag, i);
        rows.push_back({i % 2 == 1 ? 1 : 2, name});
    }
    return rows;
}

/* Runs body in a child process; its exit code (or 128 + a signal). */
template <class Body>
int in_child(Body body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class TreeLogWrite : public ::testing::Test {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("log-write");
        outside = fixture::make_temp_dir("log-outside");
        fixture::machine("C=" + root, root);
        plat_reset_faults();
        blocks = plat_live_blocks();
    }
    void TearDown() override {
        plat_script_new_names(nullptr, 0);
        fixture::remove_tree(root);
        fixture::remove_tree(outside);
        EXPECT_EQ(plat_live_blocks(), blocks) << "heap blocks left over";
    }
    std::string log() const { return root + "/{{tree}}.log"; }
    std::string new_files_left() const { return new_files_in(root); }
    /* The names of new files ("*.$$$") in dir, in byte order. */
    static std::string new_files_in(const std::string& dir) {
        std::set<std::string> found;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".$$$") found.insert(e.path().filename().string());
        std::string names;
        for (const std::string& name : found) names += name + " ";
        return names;
    }
    /* The log read back, or an empty snapshot. */
    Snapshot read_back() const {
        DirNode* back = read_tree_log(nullptr, 2);
        Snapshot s = back ? snapshot(back) : Snapshot{};
        free_dir_tree(back);
        return s;
    }
    std::string root, outside;
    long blocks = 0;
};

/* The two ways of making a new file, for tests that hold for both. */
constexpr bool NEW_FILE_MODES[] = {true, false};  /* without a name; named and locked */

TEST_F(TreeLogWrite, PlantedNamesAreNeverOpened) {
  for (bool unnamed : NEW_FILE_MODES) {
    SCOPED_TRACE(unnamed ? "without a name" : "named");
    fs::remove_all(root);
    fs::create_directory(root);
    fs::remove_all(outside);
    fs::create_directory(outside);
    fixture::machine("C=" + root, root);
    plat_unnamed_new_files(unnamed);
    const std::string secret = outside + "/secret";
    std::ofstream(secret) << "keep me";
    const std::string gone = outside + "/never-made";
    struct Plant {
        const char* name;
        const char* kind;
    };
    const Plant plants[] = {
        {"{{AAAAAA.$$$", "symbolic link"},
        {"{{BBBBBB.$$$", "dangling link"},
        {"{{CCCCCC.$$$", "hard link"},
        {"{{dddddd.$$$", "file under another case"},
        {"{{tree}}.$$$", "symbolic link"},  // the name older versions always used
    };
    for (const Plant& p : plants) {
        std::string at = root + "/" + p.name;
        std::string kind = p.kind;
        int made = 0;
        if (kind == "symbolic link") made = symlink(secret.c_str(), at.c_str());
        if (kind == "dangling link") made = symlink(gone.c_str(), at.c_str());
        if (kind == "hard link") made = link(secret.c_str(), at.c_str());
        if (kind == "file under another case") std::ofstream(at) << "mine";
        ASSERT_EQ(made, 0) << p.name;
    }
    const char* tried[] = {"{{AAAAAA.$$$", "{{BBBBBB.$$$", "{{CCCCCC.$$$", "{{DDDDDD.$$$", "{{TREE}}.$$$", "{{EEEEEE.$$$"};
    plat_script_new_names(tried, std::size(tried));

    DirNode* tree = tree_check::make_tree(rows_of_size(50, 'T'));
    ASSERT_EQ(write_tree_log(nullptr, tree, 2), 1);
    EXPECT_EQ(read_back(), snapshot(tree));
    EXPECT_EQ(fixture::read_file(secret), "keep me");
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
    EXPECT_EQ(fixture::read_file(root + "/{{dddddd.$$$"), "mine");
    EXPECT_TRUE(fs::is_symlink(root + "/{{AAAAAA.$$$"));
    EXPECT_TRUE(fs::is_symlink(root + "/{{BBBBBB.$$$"));
    EXPECT_FALSE(fs::exists(root + "/{{EEEEEE.$$$"));  // the one made, renamed over the log
    free_dir_tree(tree);
  }
}

// Without a script the names are the machine's own: each write makes a new
// one, never reusing the planted ones, and leaves none behind.
TEST_F(TreeLogWrite, OwnNamesAreFreshEachTime) {
    DirNode* tree = tree_check::make_tree(rows_of_size(10, 'F'));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(write_tree_log(nullptr, tree, 2), 1);
    EXPECT_EQ(new_files_left(), "");
    EXPECT_EQ(read_back(), snapshot(tree));
    free_dir_tree(tree);
}

// Named new files too: neither writer clears the other's locked file.
TEST_F(TreeLogWrite, TwoWritersAtOnceLeaveOneWholeTree) {
    DirNode* a = tree_check::make_tree(rows_of_size(4000, 'A'));
    DirNode* b = tree_check::make_tree(rows_of_size(3000, 'B'));
    const Snapshot sa = snapshot(a), sb = snapshot(b);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        plat_unnamed_new_files(round % 2 == 0);
        pid_t writers[2];
        for (int w = 0; w < 2; ++w) {
            writers[w] = fork();
            if (writers[w] == 0) {
                std::mt19937 random(static_cast<unsigned>(getpid() + round));
                for (int i = 0; i < 8; ++i) {
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
                    if (write_tree_log(nullptr, w == 0 ? a : b, 2) != 1) _exit(1);
                }
                _exit(0);
            }
        }
        // While they write, every read gives one of the two trees whole.
        for (int i = 0; i < 10; ++i) {
            Snapshot now = read_back();
            EXPECT_TRUE(now.rows.empty() || now == sa || now == sb);
        }
        for (pid_t pid : writers) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        Snapshot last = read_back();
        EXPECT_TRUE(last == sa || last == sb);
        EXPECT_EQ(new_files_left(), "");
    }
    free_dir_tree(a);
    free_dir_tree(b);
}

TEST_F(TreeLogWrite, SignalDuringAWriteLeavesNothingBehind) {
    DirNode* old_tree = tree_check::make_tree(rows_of_size(20, 'O'));
    DirNode* big = tree_check::make_tree(rows_of_size(300000, 'N'));
    const Snapshot old_snap = snapshot(old_tree), big_snap = snapshot(big);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(write_tree_log(nullptr, big, 2), 1);
    auto one_write = std::chrono::steady_clock::now() - start;
    std::mt19937 random(7);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        plat_unnamed_new_files(round % 4 < 2);
        ASSERT_EQ(write_tree_log(nullptr, old_tree, 2), 1);
        pid_t pid = fork();
        if (pid == 0) {
            for (;;) write_tree_log(nullptr, big, 2);
        }
        auto delay = one_write * (static_cast<double>(random() % 1000) / 500.0);
        std::this_thread::sleep_for(delay);
        kill(pid, signals[round % 3]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(new_files_left(), "");
        Snapshot after = read_back();
        EXPECT_TRUE(after == old_snap || after == big_snap);
    }
    free_dir_tree(old_tree);
    free_dir_tree(big);
}

/* SIGKILL, which no handler sees, at random points of large writes: in
 * the drive's root and in the log directory, with new files that have no
 * name until complete (none is ever left half-written) and with named,
 * locked ones; the next write clears what stays. */
TEST_F(TreeLogWrite, KillDuringAWriteLeavesNothingAfterTheNextWrite) {
    const std::string home = outside + "/home";
    const std::string log_dir = home + "/.local/state/ostrel";
    DirNode* small = tree_check::make_tree(rows_of_size(20, 'S'));
    DirNode* big = tree_check::make_tree(rows_of_size(300000, 'K'));
    const Snapshot small_snap = snapshot(small), big_snap = snapshot(big);
    std::mt19937 random(11);
    for (bool in_log_dir : {false, true}) {
        for (bool unnamed : NEW_FILE_MODES) {
            SCOPED_TRACE(std::string(in_log_dir ? "log directory, " : "drive root, ") + (unnamed ? "without a name" : "named"));
            MachineOptions options;
            options.home = home.c_str();
            options.automatic_drives = in_log_dir;
            fixture::machine("C=" + root, root, options);
            plat_unnamed_new_files(unnamed);
            const std::string dir = in_log_dir ? log_dir : root;
            auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(write_tree_log(nullptr, big, 2), 1);
            auto one_write = std::chrono::steady_clock::now() - start;
            int left_behind = 0;
            for (int round = 0; round < 6; ++round) {
                SCOPED_TRACE(round);
                pid_t pid = fork();
                if (pid == 0) {
                    for (;;) write_tree_log(nullptr, big, 2);
                }
                std::this_thread::sleep_for(one_write * (static_cast<double>(random() % 1000) / 400.0));
                kill(pid, SIGKILL);
                int status = 0;
                waitpid(pid, &status, 0);
                std::string left = new_files_in(dir);
                // Without a name, no file is ever half-written: at most a
                // kill in the moment between its link and its rename over
                // the log leaves it whole.
                if (unnamed && fixture::unnamed_files_allowed(dir)) {
                    for (const auto& e : fs::directory_iterator(dir)) {
                        if (e.path().extension() == ".$$$") {
                            EXPECT_EQ(e.file_size(), 7u + 14u * 300000u) << e.path();
                        }
                    }
                }
                left_behind += !left.empty();
                Snapshot after = read_back();
                EXPECT_TRUE(after == small_snap || after == big_snap);
                ASSERT_EQ(write_tree_log(nullptr, small, 2), 1);
                EXPECT_EQ(new_files_in(dir), "");
                EXPECT_EQ(read_back(), small_snap);
            }
            // Named files were there to clear: the kills fell inside writes.
            if (!unnamed) {
                EXPECT_GT(left_behind, 0);
            }
        }
    }
    fs::remove_all(home);
    free_dir_tree(small);
    free_dir_tree(big);
}

/* What the next write clears of a new file: only the user's own regular
 * file with one link under a name the machine makes, that no one holds
 * locked; in the log directory after any root's key. */
TEST_F(TreeLogWrite, OnlyLeftoversOfGoneWritersAreCleared) {
    const std::string secret = outside + "/secret";
    std::ofstream(secret) << "keep me";
    auto file = [&](const std::string& name) {
        std::ofstream(root + "/" + name) << "left";
        return root + "/" + name;
    };
    file("{{AAAAAA.$$$");                      // a leftover
    const std::string locked = file("{{BBBBBB.$$$");  // a writer that runs holds it
    file("{{CCCCCC.$$$");
    ASSERT_EQ(link((root + "/{{CCCCCC.$$$").c_str(), (outside + "/second-link").c_str()), 0);
    ASSERT_EQ(symlink(secret.c_str(), (root + "/{{DDDDDD.$$$").c_str()), 0);
    file("{{eeeeee.$$$");                      // not a name the machine makes
    file("X{{HHHHHH.$$$");
    file("{{IIIIII.$$$X");
    fixture::make_dir(root + "/{{GGGGGG.$$$");
    const std::string foreign = file("{{FFFFFF.$$$");
    ASSERT_EQ(chown(foreign.c_str(), co_user::NOBODY, co_user::NOBODY), 0);
    int holder = open(locked.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    DirNode* tree = tree_check::make_tree(rows_of_size(10, 'L'));
    ASSERT_EQ(write_tree_log(nullptr, tree, 2), 1);
    EXPECT_EQ(new_files_left(), "X{{HHHHHH.$$$ {{BBBBBB.$$$ {{CCCCCC.$$$ {{DDDDDD.$$$ {{FFFFFF.$$$ {{GGGGGG.$$$ {{eeeeee.$$$ ");
    EXPECT_EQ(fixture::read_file(secret), "keep me");
    EXPECT_TRUE(fs::exists(root + "/{{IIIIII.$$$X"));
    // Once its writer is gone, the locked one goes with the next write.
    close(holder);
    ASSERT_EQ(write_tree_log(nullptr, tree, 2), 1);
    EXPECT_FALSE(fs::exists(locked));

    // In the log directory, the names follow a root's key and a dot.
    const std::string home = outside + "/home";
    const std::string log_dir = home + "/.local/state/ostrel";
    fixture::make_dir(log_dir);
    chmod(log_dir.c_str(), 0700);
    for (const char* name : {"%2Fsrv.{{AAAAAA.$$$", "%2F.{{BBBBBB.$$$", ".{{CCCCCC.$$$", "{{DDDDDD.$$$"})
        std::ofstream(log_dir + "/" + name) << "left";
    MachineOptions options;
    options.home = home.c_str();
    options.automatic_drives = true;
    fixture::machine("C=" + root, root, options);
    ASSERT_EQ(write_tree_log(nullptr, tree, 2), 1);
    EXPECT_EQ(new_files_in(log_dir), ".{{CCCCCC.$$$ {{DDDDDD.$$$ ");
    fs::remove_all(home);
    free_dir_tree(tree);
}

/* The body as an unprivileged user: root ignores file permissions. */
template <class Body>
int unprivileged(Body body) {
    return in_child([&] {
        if (geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) return 99;
        return body();
    });
}

TEST_F(TreeLogWrite, RootNotWritableButLogIsWritesInPlace) {
    DirNode* tree = tree_check::make_tree(rows_of_size(30, 'P'));
    DirNode* old_tree = tree_check::make_tree(rows_of_size(5, 'O'));
    ASSERT_EQ(write_tree_log(nullptr, old_tree, 2), 1);
    const std::string secret = outside + "/secret";
    std::ofstream(secret) << "keep me";
    chmod(root.c_str(), 0555);
    chmod(log().c_str(), 0666);
    chmod(secret.c_str(), 0666);
    chmod(outside.c_str(), 0755);

    // Another user's log, however open, is never written in place: the
    // tree would go where that user reads it.
    const std::string before = fixture::read_file(log());
    int code = unprivileged([&] { return write_tree_log(nullptr, tree, 2) == 1 ? 0 : 10 + errno; });
    ASSERT_NE(code, 99) << "cannot become an unprivileged user";
    EXPECT_EQ(code, 10 + 5);
    EXPECT_EQ(fixture::read_file(log()), before);

    // The writer's own log is.
    ASSERT_EQ(chown(log().c_str(), NOBODY, NOBODY), 0);
    code = unprivileged([&] { return write_tree_log(nullptr, tree, 2) == 1 ? 0 : 10 + errno; });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_back(), snapshot(tree));
    EXPECT_EQ(new_files_left(), "");

    // A link in the log's place is not written through: refused, the
    // file it points to unchanged.
    chmod(root.c_str(), 0755);
    fs::remove(log());
    ASSERT_EQ(symlink(secret.c_str(), log().c_str()), 0);
    chmod(root.c_str(), 0555);
    code = unprivileged([&] { return write_tree_log(nullptr, tree, 2) == 1 ? 0 : 10 + errno; });
    EXPECT_EQ(code, 10 + 5);
    EXPECT_EQ(fixture::read_file(secret), "keep me");

    // Without a log there is nothing to write in place.
    chmod(root.c_str(), 0755);
    fs::remove(log());
    chmod(root.c_str(), 0555);
    code = unprivileged([&] { return write_tree_log(nullptr, tree, 2) == 1 ? 0 : 10 + errno; });
    EXPECT_EQ(code, 10 + 5);
    chmod(root.c_str(), 0755);
    EXPECT_FALSE(fs::exists(log()));
    free_dir_tree(tree);
    free_dir_tree(old_tree);
}

// A sparse log far larger than the heap limit ends with "not enough
// memory", everything it built freed.
TEST_F(TreeLogWrite, ReadingStopsAtTheHeapLimit) {
    MachineOptions options;
    options.heap_limit = 4 << 20;
    fixture::machine("C=" + root, root, options);
    {
        std::ofstream out(log(), std::ios::binary);
        out << "{{log}}";
    }
    fs::resize_file(log(), 1ull << 30);
    errno = 0;
    EXPECT_EQ(read_tree_log(nullptr, 2), nullptr);
    EXPECT_EQ(errno, 8);
    EXPECT_EQ(plat_live_blocks(), blocks);

    // Within the limit the heap serves as before.
    DirNode* tree = tree_check::make_tree(rows_of_size(1000, 'L'));
    ASSERT_EQ(write_tree_log(nullptr, tree, 2), 1);
    EXPECT_EQ(read_back(), snapshot(tree));
    free_dir_tree(tree);
    fixture::machine("C=" + root, root);
}

}  // namespace
