// SPDX-License-Identifier: MIT
/* The directory the machine starts in, as the program finds it: while
 * another process renames a directory above it (at the moment between
 * reading its path and using it, and after the start), once it has been
 * removed, and where a co-user's permissions keep the user out of it or
 * of the drive's root.  Always set up as the program does, from the
 * process cwd and OSTREL_DRIVES. */
#include <gtest/gtest.h>
#include <grp.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "platform/machine_setup.h"
#include "tests/support/fixture.h"

namespace {

constexpr uid_t CO_USER = 65534;

std::string dos_cwd() {
    char buffer[80];
    return sys_get_cwd(buffer, sizeof buffer) ? buffer : "<null>";
}

std::string failure() {
    const char* text = plat_cwd_failure();
    return text ? text : "<none>";
}

std::string process_cwd() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

/* The machine set up as the program sets it up, in the process cwd. */
bool start_program(const std::string& drives) {
    setenv("OSTREL_DRIVES", drives.c_str(), 1);
    const char* why = nullptr;
    bool ok = plat_machine_init(&why);
    unsetenv("OSTREL_DRIVES");
    EXPECT_TRUE(ok) << (why ? why : "");
    return ok;
}

class StartDir : public ::testing::Test {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("start");
        chmod(root.c_str(), 0755);  /* the co-user's tests pass through it */
        fixture::make_dir(root + "/A/B/C");
    }
    void TearDown() override {
        plat_after_start_path(nullptr, nullptr);
        chdir("/");
        fixture::remove_tree(root);
    }
    std::string root;
};

struct Rename {
    std::string from, to;
};

void rename_now(void* context) {
    auto* r = static_cast<Rename*>(context);
    EXPECT_EQ(std::rename(r->from.c_str(), r->to.c_str()), 0) << r->from;
}

/* A rename above the directory right after the start-up read its path:
 * the path read names nothing any more, yet the machine is in the
 * directory it started in, on its drive, under its new path. */
TEST_F(StartDir, ARenameAboveItWhileTheMachineStartsLeavesItOnItsDrive) {
    ASSERT_EQ(chdir((root + "/A/B/C").c_str()), 0);
    Rename r{root + "/A", root + "/MOVED"};
    plat_after_start_path(rename_now, &r);
    ASSERT_TRUE(start_program("C=" + root));
    EXPECT_EQ(failure(), "<none>");
    EXPECT_EQ(dos_cwd(), "C:\\MOVED\\B\\C");
    EXPECT_EQ(process_cwd(), root + "/MOVED/B/C");
}

/* Moved after the start, before the program changed directory: still the
 * current directory, under the path it has now; moved off its drive: not
 * on any drive, where it is now. */
TEST_F(StartDir, MovedAfterTheStartItIsFoundWhereItIsNow) {
    fixture::make_dir(root + "/OUT");
    struct Case {
        const char* drive;  /* the drive's root below the fixture */
        const char* from;
        const char* to;
        std::string failure;
        const char* dos;
    } cases[] = {
        {"", "/A", "/MOVED", "<none>", "C:\\MOVED\\B\\C"},
        {"", "/A/B", "/A/NEW", "<none>", "C:\\A\\NEW\\C"},
        {"/A", "/A/B", "/OUT/B", "the current directory is not on any drive: " + root + "/OUT/B/C", "<null>"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.to);
        ASSERT_EQ(chdir((root + "/A/B/C").c_str()), 0);
        ASSERT_TRUE(start_program("C=" + root + k.drive));
        ASSERT_EQ(failure(), "<none>");
        std::string from = root + k.from, to = root + k.to;
        ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0);
        EXPECT_EQ(failure(), k.failure);
        EXPECT_EQ(dos_cwd(), k.dos);
        ASSERT_EQ(std::rename(to.c_str(), from.c_str()), 0);
    }
}

/* A cwd removed before the start or after it is named so, with the name
 * it had. */
TEST_F(StartDir, ARemovedOneIsNamedRemoved) {
    std::string gone = root + "/A/GONE";
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "before the start" : "after the start");
        fixture::make_dir(gone);
        ASSERT_EQ(chdir(gone.c_str()), 0);
        if (before) {
            ASSERT_EQ(rmdir(gone.c_str()), 0);
        }
        ASSERT_TRUE(start_program("C=" + root));
        if (!before) {
            ASSERT_EQ(rmdir(gone.c_str()), 0);
        }
        EXPECT_EQ(failure(), "the current directory has been removed: " + gone);
        EXPECT_EQ(dos_cwd(), "<null>");
    }
}

/* What the start-up says as the co-user, in cwd (entered as root first,
 * as a process the co-user inherits it from might), with the drives given. */
std::string failure_as_co_user(const std::string& cwd, const std::string& drives) {
    int out[2];
    if (pipe(out) != 0) return "<no pipe>";
    std::fflush(nullptr);
    plat_machine_shutdown();  /* forked from one thread: the machine's workers stopped */
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        std::string text = "<set-up failed>";
        if (chdir(cwd.c_str()) == 0 && setgroups(0, nullptr) == 0 && setresgid(CO_USER, CO_USER, CO_USER) == 0 &&
            setresuid(CO_USER, CO_USER, CO_USER) == 0) {
            setenv("OSTREL_DRIVES", drives.c_str(), 1);
            const char* why = nullptr;
            text = plat_machine_init(&why) ? failure() : std::string("<init: ") + (why ? why : "") + ">";
        }
        ssize_t written = write(out[1], text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

/* A drive root of another user, 0700: the co-user whose cwd is that root
 * or below it is told that the drive root cannot be entered; a closed
 * directory of the drive is named itself. */
TEST_F(StartDir, ADirectoryTheUserCannotEnterIsNamed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a co-user";
    fixture::make_dir(root + "/DRIVE/IN");
    fixture::make_dir(root + "/OPEN/SHUT");
    chmod((root + "/DRIVE").c_str(), 0700);
    chmod((root + "/DRIVE/IN").c_str(), 0777);
    chmod((root + "/OPEN/SHUT").c_str(), 0700);
    const std::string denied = ": Permission denied";
    struct Case {
        std::string cwd, drives, failure;
    } cases[] = {
        {root + "/DRIVE", "C=" + root + "/DRIVE", "cannot enter the drive root " + root + "/DRIVE" + denied},
        {root + "/DRIVE/IN", "C=" + root + "/DRIVE", "cannot enter the drive root " + root + "/DRIVE" + denied},
        {root + "/OPEN/SHUT", "C=" + root + "/OPEN", "cannot enter " + root + "/OPEN/SHUT" + denied},
        {root + "/OPEN", "C=" + root + "/OPEN", "<none>"},
    };
    for (const Case& k : cases) EXPECT_EQ(failure_as_co_user(k.cwd, k.drives), k.failure) << k.cwd;
}

}  // namespace
