// SPDX-License-Identifier: MIT
/* Clearing what a writer killed outright left of its named new files (see
 * new_files.h): only the user's own regular files under the machine's
 * names, and only once a lock of them shows that no writer holds them. */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/machine/state/new_files.h"

namespace {

bool leftover_name(std::string_view name, bool keyed) {
    if (keyed) {
        size_t dot = name.find('.');
        if (dot == std::string_view::npos || dot == 0) return false;
        name.remove_prefix(dot + 1);
    }
    return new_file_name_valid(name);
}

bool own_single_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

/* Removes name when it is a leftover no one holds locked. */
bool clear_one(int dir, const char* name) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !own_single_file(st)) return false;
    int fd = openat(dir, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool gone = false;
    struct stat held, there;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && own_single_file(held) &&
        fstatat(dir, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == there.st_dev && held.st_ino == there.st_ino)
        gone = unlinkat(dir, name, 0) == 0;
    close(fd);
    return gone;
}

}  // namespace

int new_files_clear_leftovers(int dir, bool keyed) {
    int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* listing = fdopendir(fd);
    if (!listing) {
        close(fd);
        return 0;
    }
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(listing))
        if (leftover_name(entry->d_name, keyed)) names.emplace_back(entry->d_name);
    closedir(listing);
    int removed = 0;
    for (const std::string& name : names) removed += clear_one(dir, name.c_str()) ? 1 : 0;
    return removed;
}
