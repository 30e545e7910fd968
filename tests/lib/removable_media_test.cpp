// SPDX-License-Identifier: MIT
/* Removable media that come and go while the machine runs, with real
 * mounts: in a child process with a mount namespace of its own and a tmpfs
 * over /mnt, so that nothing is seen outside it.  A medium mounted while
 * the machine runs gets the lowest free letter and is read at once; one
 * unmounted leaves its drive not ready, its letter kept; mounted again,
 * the Retry of the library's own loop reads it, as it is now. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/error_codes.h"
#include "platform/machine_hooks.h"
#include "platform/machine_setup.h"
#include "tests/support/critical_log.h"
#include "tests/support/fixture.h"

namespace {

/* A fresh medium at point holding one empty file of that name. */
bool put_in(const char* point, const char* file) {
    if (mount("medium", point, "tmpfs", 0, "size=1m") != 0) return false;
    int fd = open((std::string(point) + "/" + file).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

/* The drive whose host root is point, or -1. */
int letter_of(const char* point) {
    for (int d = 0; d < 26; ++d) {
        const char* root = plat_drive_host_root(d);
        if (root && std::strcmp(root, point) == 0) return d;
    }
    return -1;
}

/* Names and attributes of a directory as the library lists it (its own
 * retry loop around each call), the dot names left out. */
std::string listed(int drive, const char* dir = "") {
    std::string pattern = std::string(1, static_cast<char>('A' + drive)) + ":\\" + dir + "*.*";
    std::string text;
    FileEntry* list = build_dir_list(pattern.c_str(), 0x3F);
    for (FileEntry* e = list; e; e = e->next)
        if (e->name[0] != '.' && e->name[0] != '\\') text += std::string(e->name) + "=" + std::to_string(e->attr) + " ";
    free_dir_list(list);
    return text;
}

/* The handler of the last part: notes the error, puts the medium back at
 * /mnt/one and answers Retry, once. */
bool retry_after_putting_back = false;
void put_back_and_retry(unsigned code, unsigned status, const uint8_t* header) {
    critical_log::failing_handler(code, status, header);
    if (retry_after_putting_back && put_in("/mnt/one", "THIRD.TXT")) retry_flag = 1;
    retry_after_putting_back = false;
}

std::string host_mount_table() {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int fails(int check, const std::string& what) {
    std::fprintf(stderr, "check %d: %s\n", check, what.c_str());
    return check;
}

/* Answers through its exit code: 0 all held, 77 no namespace to be had,
 * else the number of the first check that failed (its text on stderr). */
int checks_in_namespace() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (mount("places", "/mnt", "tmpfs", 0, "size=1m") != 0) return 77;
    if (mkdir("/mnt/one", 0755) != 0 || mkdir("/mnt/two", 0755) != 0 || mkdir("/mnt/tmp", 0755) != 0) return 1;
    if (mkdir("/mnt/tmp/inner", 0755) != 0 || !put_in("/mnt/one", "FIRST.TXT")) return 1;
    MachineOptions options;
    options.automatic_drives = options.follow_mounts = true;
    const char* why = nullptr;
    if (!plat_machine_setup(plat_drive_map_from_mountinfo(host_mount_table().c_str()), "/", options, &why))
        return fails(2, why ? why : "no set-up");
    fixture::settle_directories();  /* the engine keeps what it reads: nothing may come back stale */
    sys_set_critical_handler(critical_log::failing_handler);
    int one = letter_of("/mnt/one");
    if (one < 3 || listed(one) != "FIRST=32 ") return fails(3, "the medium at start-up: " + listed(one));
    int free_letter = 3;
    while (plat_drive_host_root(free_letter)) ++free_letter;

    /* put in while it runs */
    if (!put_in("/mnt/two", "SECOND.TXT")) return 1;
    std::string two = listed(free_letter);
    if (letter_of("/mnt/two") != free_letter || two != "SECOND=32 ")
        return fails(4, "the new medium: letter " + std::to_string(letter_of("/mnt/two")) + ", " + two);
    if (sys_set_drive(sys_get_drive()) <= free_letter) return fails(5, "the letters provided leave it out");
    /* one mounted inside another drive ends that drive there */
    if (mount("inner", "/mnt/tmp/inner", "tmpfs", 0, "size=1m") != 0) return 1;
    if (listed(2, "MNT\\TMP\\") != "INNER=20 ") return fails(6, "C:\\MNT\\TMP\\ " + listed(2, "MNT\\TMP\\"));

    /* taken out: not ready, its letter kept (the empty directory below
     * is not the medium) */
    if (umount("/mnt/one") != 0) return 1;
    critical_log::raised.clear();
    std::string gone = listed(one);
    const auto& raised = critical_log::raised;
    if (!gone.empty() || raised.size() != 1 || raised[0].code != DEV_NOT_READY ||
        (raised[0].status & 0xFF) != static_cast<unsigned>(one))
        return fails(7, "the medium taken out: \"" + gone + "\", " + std::to_string(raised.size()) + " errors");
    if (letter_of("/mnt/one") != one || letter_of("/mnt/two") != free_letter) return fails(8, "the letters moved");

    /* Retry once it is back: another medium, read as it is */
    critical_log::raised.clear();
    sys_set_critical_handler(put_back_and_retry);
    retry_after_putting_back = true;
    std::string back = listed(one);
    if (back != "THIRD=32 " || raised.size() != 1)
        return fails(9, "after Retry: \"" + back + "\", " + std::to_string(raised.size()) + " errors");
    plat_machine_shutdown();
    return 0;
}

TEST(RemovableMedia, ComeAndGoWhileTheMachineRuns) {
    std::fflush(nullptr);
    plat_machine_shutdown();  /* forked from one thread: the child sets up a machine of its own */
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(checks_in_namespace());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died with signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed in the namespace";
}

}  // namespace
