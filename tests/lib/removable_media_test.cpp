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
#include <utility>
#include <vector>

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

/* The hook of the scan's part: a medium put in at /mnt/three while the
 * scan enters a directory. */
bool put_in_during_scan_done = false;
void put_in_during_scan(const char*, void*) {
    if (!put_in_during_scan_done) put_in_during_scan_done = put_in("/mnt/three", "FOURTH.TXT");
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
    if (mkdir("/mnt/tmp/inner", 0755) != 0 || mkdir("/mnt/three", 0755) != 0) return 1;
    if (!put_in("/mnt/one", "FIRST.TXT") || mkdir("/mnt/one/SUB", 0755) != 0) return 1;
    if (mkdir("/mnt/one/SUB/DEEP", 0755) != 0) return 1;
    MachineOptions options;
    options.automatic_drives = options.follow_mounts = true;
    const char* why = nullptr;
    if (!plat_machine_setup(plat_drive_map_from_mountinfo(host_mount_table().c_str()), "/", options, &why))
        return fails(2, why ? why : "no set-up");
    fixture::settle_directories();  /* the engine keeps what it reads: nothing may come back stale */
    sys_set_critical_handler(critical_log::failing_handler);
    int one = letter_of("/mnt/one");
    if (one < 3 || listed(one) != "SUB=16 FIRST=32 ") return fails(3, "the medium at start-up: " + listed(one));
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

    /* one put in while a scan runs: the scan keeps the mounts it began
     * with, the next call sees it */
    plat_before_entering(put_in_during_scan, nullptr);
    DirNode* tree = build_dir_tree(one);
    plat_before_entering(nullptr, nullptr);
    bool scanned = tree != nullptr && put_in_during_scan_done;
    free_dir_tree(tree);
    if (!scanned || letter_of("/mnt/three") != -1) return fails(7, "a medium put in during a scan got a letter in it");
    if (listed(2, "MNT\\") != "TMP=16 ONE=20 THREE=20 TWO=20 " || letter_of("/mnt/three") < 0)
        return fails(7, "after the scan: C:\\MNT\\ " + listed(2, "MNT\\"));

    /* taken out: not ready, its letter kept (the empty directory below
     * is not the medium) */
    if (umount("/mnt/one") != 0) return 1;
    critical_log::raised.clear();
    std::string gone = listed(one);
    const auto& raised = critical_log::raised;
    if (!gone.empty() || raised.size() != 1 || raised[0].code != DEV_NOT_READY ||
        (raised[0].status & 0xFF) != static_cast<unsigned>(one))
        return fails(8, "the medium taken out: \"" + gone + "\", " + std::to_string(raised.size()) + " errors");
    if (letter_of("/mnt/one") != one || letter_of("/mnt/two") != free_letter) return fails(9, "the letters moved");

    /* Retry once it is back: another medium, read as it is */
    critical_log::raised.clear();
    sys_set_critical_handler(put_back_and_retry);
    retry_after_putting_back = true;
    std::string back = listed(one);
    if (back != "THIRD=32 " || raised.size() != 1)
        return fails(10, "after Retry: \"" + back + "\", " + std::to_string(raised.size()) + " errors");
    plat_machine_shutdown();
    return 0;
}

std::string table_of(const std::vector<std::pair<std::string, std::string>>& mounts) {
    std::string text = "1 0 8:1 / / rw - ext4 /dev/root rw\n";
    int id = 2;
    for (const auto& [point, type] : mounts)
        text += std::to_string(id++) + " 1 0:9 / " + point + " rw - " + type + " src rw\n";
    return text;
}

/* Every drive from C: on: its root, its kind and "out" while a find on it
 * raises DRIVE NOT READY. */
std::string drives_now() {
    std::string text;
    for (int d = 2; d < 26; ++d) {
        const char* root = plat_drive_host_root(d);
        if (!root) continue;
        uint16_t flags = 0;
        bool remote = sys_drive_remote_flags(d + 1, &flags) && (flags & 0x1000);  /* a CD-ROM's too */
        std::string kind = sys_cd_drive_check(d) ? ":cdrom" : remote ? ":remote" : "";
        critical_log::raised.clear();
        std::string pattern = std::string(1, static_cast<char>('A' + d)) + ":\\*.*";
        FindBlock block;
        sys_find_first(pattern.c_str(), 0x3F, &block);
        bool out = !critical_log::raised.empty() && critical_log::raised[0].code == DEV_NOT_READY;
        text += std::string(text.empty() ? "" : ";") + static_cast<char>('A' + d) + "=" + root + kind + (out ? " out" : "");
    }
    return text;
}

/* Mount tables handed over one after another (every place a plain
 * directory on the tmpfs over /mnt, the table saying what is mounted):
 * the letters new media get, the kinds, the drives taken out and back. */
int table_steps_in_namespace() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (mount("places", "/mnt", "tmpfs", 0, "size=1m") != 0) return 77;
    if (mount("run", "/run", "tmpfs", 0, "size=1m") != 0) return 77;
    for (const char* dir : {"/mnt/a", "/mnt/b", "/mnt/c", "/mnt/d", "/run/media", "/run/media/anna", "/run/media/anna/KEY"})
        if (mkdir(dir, 0755) != 0) return 1;
    using Mounts = std::vector<std::pair<std::string, std::string>>;
    std::string start = table_of({{"/mnt/a", "vfat"}, {"/mnt/b", "vfat"}});
    MachineOptions options;
    options.automatic_drives = options.follow_mounts = true;
    options.mountinfo = start.c_str();
    options.user_name = "anna";
    const char* why = nullptr;
    if (!plat_machine_setup("C=/;E=/mnt/a", "/", options, &why)) return fails(1, why ? why : "no set-up");
    sys_set_critical_handler(critical_log::failing_handler);
    struct Step {
        const char* what;
        Mounts mounts;
        const char* drives;
    };
    const Step steps[] = {
        {"at start-up, a medium the map left out gets the lowest free letter", {{"/mnt/a", "vfat"}, {"/mnt/b", "vfat"}},
         "C=/;D=/mnt/b;E=/mnt/a"},
        {"taken out", {{"/mnt/b", "vfat"}}, "C=/;D=/mnt/b;E=/mnt/a out"},
        {"back as a CD; new ones in mount order, /run/media of the user only",
         {{"/mnt/b", "vfat"}, {"/mnt/c", "nfs4"}, {"/run/media/bob/KEY", "vfat"}, {"/mnt/a", "iso9660"},
          {"/run/media/anna/KEY", "vfat"}},
         "C=/;D=/mnt/b;E=/mnt/a:cdrom;F=/mnt/c:remote;G=/run/media/anna/KEY"},
        {"one out, one in: the letter of the one out is kept",
         {{"/mnt/c", "nfs4"}, {"/mnt/a", "udf"}, {"/run/media/anna/KEY", "vfat"}, {"/mnt/d", "fuse.fuseiso"}},
         "C=/;D=/mnt/b out;E=/mnt/a:cdrom;F=/mnt/c:remote;G=/run/media/anna/KEY;H=/mnt/d:cdrom"},
        {"back as a stick", {{"/mnt/b", "exfat"}, {"/mnt/a", "ext4"}},
         "C=/;D=/mnt/b;E=/mnt/a;F=/mnt/c:remote out;G=/run/media/anna/KEY out;H=/mnt/d:cdrom out"},
    };
    int check = 2;
    for (const Step& step : steps) {
        std::string table = table_of(step.mounts);
        if (check > 2) plat_mount_table_changed(table.c_str());
        std::string now = drives_now();
        if (now != step.drives) return fails(check, std::string(step.what) + ": " + now);
        ++check;
    }
    Mounts many;  /* their places are not there: no matter, only their letters are looked at */
    for (int i = 0; i < 30; ++i) many.push_back({"/mnt/m" + std::to_string(i), "vfat"});
    plat_mount_table_changed(table_of(many).c_str());
    std::string now = drives_now();
    if (now.find(";I=/mnt/m0") == std::string::npos || now.find(";Z=/mnt/m17") == std::string::npos ||
        now.find("/mnt/m18") != std::string::npos)
        return fails(check, "past Z: " + now);
    plat_machine_shutdown();
    return 0;
}

/* Runs checks in a child process and judges its exit code. */
void in_child(int (*checks)()) {
    std::fflush(nullptr);
    plat_machine_shutdown();  /* forked from one thread: the child sets up a machine of its own */
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(checks());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died with signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed in the namespace";
}

TEST(RemovableMedia, FollowTheMountTablesHandedOver) {
    in_child(table_steps_in_namespace);
}

TEST(RemovableMedia, ComeAndGoWhileTheMachineRuns) {
    in_child(checks_in_namespace);
}

}  // namespace
