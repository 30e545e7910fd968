// SPDX-License-Identifier: MIT
/* The pending new files (see new_files.h), kept in fixed slots so that a
 * signal handler can remove the named ones without allocating. */
#include "platform/machine/state/new_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fatal_signals.h"
#include "platform/machine_hooks.h"

namespace {

constexpr int SLOTS = 8;
constexpr size_t KEY_SIZE = 192;  /* a DOS path of 159 characters and a name */
constexpr size_t LETTERS_FROM_END = 10;  /* "XXXXXX.$$$" of "{{XXXXXX.$$$" */

struct Slot {
    bool used = false;
    bool named = false;
    int drive = 0;
    int file = -1;  /* holds the lock, and all there is of a file without a name */
    int dir = -1;   /* a named one's directory */
    dev_t dev = 0;
    ino_t ino = 0;
    char name[NAME_MAX + 1] = {};
    char key[KEY_SIZE] = {};
};

Slot slots[SLOTS];
bool unnamed_allowed = true;

/* The named file of slot is still the one at its name. */
bool still_there(const Slot& slot) {
    struct stat st;
    return fstatat(slot.dir, slot.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == slot.dev && st.st_ino == slot.ino;
}

void remove_from_signal() {
    for (Slot& slot : slots)
        if (slot.used && slot.named && still_there(slot)) unlinkat(slot.dir, slot.name, 0);
}

Slot* find_slot(const std::string& key) {
    for (Slot& slot : slots)
        if (slot.used && key == slot.key) return &slot;
    return nullptr;
}

Slot* free_slot() {
    for (Slot& slot : slots)
        if (!slot.used) return &slot;
    return nullptr;
}

void release(Slot* slot) {
    close(slot->file);
    if (slot->named) close(slot->dir);
    slot->used = false;
    slot->file = slot->dir = -1;
}

/* Errors that say the file system makes no files without a name. */
bool no_unnamed_files(int host_errno) {
    return host_errno == EOPNOTSUPP || host_errno == EISDIR || host_errno == ENOSYS || host_errno == EINVAL;
}

/* The path through which a file without a name gets one. */
void proc_path(int fd, char* out, size_t size) {
    std::snprintf(out, size, "/proc/self/fd/%d", fd);
}

/* A file without a name in dir, or -1 (errno EOPNOTSUPP where it cannot be
 * linked later: no /proc). */
int make_unnamed(int dir) {
    int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    char proc[32];
    proc_path(fd, proc, sizeof proc);
    struct stat mine, seen;
    if (fstat(fd, &mine) != 0 || stat(proc, &seen) != 0 || mine.st_ino != seen.st_ino) {
        close(fd);
        errno = EOPNOTSUPP;
        return -1;
    }
    flock(fd, LOCK_EX | LOCK_NB);  /* for the moment it has a name on its way in place */
    return fd;
}

/* name made afresh in dir and locked, or -1 (EEXIST: the name is taken,
 * or a clearing of leftovers took it in the moment before the lock). */
int make_named(int dir, const char* name) {
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat mine, there;
    if (fstat(fd, &mine) == 0 && fstatat(dir, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_dev == there.st_dev &&
        mine.st_ino == there.st_ino)
        return fd;
    close(fd);
    errno = EEXIST;
    return -1;
}

/* Fills a free slot for a file just made; false when the descriptors run out. */
bool record(Slot* slot, int fd, int dir, bool named, const char* name, const std::string& key, int drive) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    slot->dir = -1;
    if (named) {
        slot->dir = fcntl(dir, F_DUPFD_CLOEXEC, 0);
        if (slot->dir < 0) return false;
        fatal_signals_hook(remove_from_signal);
    }
    slot->file = fd;
    slot->named = named;
    slot->drive = drive;
    slot->dev = st.st_dev;
    slot->ino = st.st_ino;
    std::snprintf(slot->name, sizeof slot->name, "%s", name);
    std::snprintf(slot->key, sizeof slot->key, "%s", key.c_str());
    slot->used = true;
    return true;
}

/* Links the file of slot as fresh (its own name, or another one when that
 * is taken) in dir: 0 or a host errno. */
int link_fresh(const Slot& slot, int dir, char* fresh) {
    char proc[32];
    proc_path(slot.file, proc, sizeof proc);
    size_t length = std::strlen(fresh);
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (linkat(AT_FDCWD, proc, dir, fresh, AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno != EEXIST || length < LETTERS_FROM_END) return errno;
        new_file_letters(fresh + length - LETTERS_FROM_END);
    }
    return EEXIST;
}

}  // namespace

int new_file_create(int dir, const char* name, const std::string& key, int drive, bool* named, int* host_errno) {
    *host_errno = 0;
    if (key.size() >= KEY_SIZE || std::strlen(name) > NAME_MAX) {
        *host_errno = ENAMETOOLONG;
        return -1;
    }
    FatalSignalsHeld held;
    Slot* slot = free_slot();
    if (!slot) {
        *host_errno = EMFILE;
        return -1;
    }
    int fd = unnamed_allowed ? make_unnamed(dir) : -1;
    *named = fd < 0 && (!unnamed_allowed || no_unnamed_files(errno));
    if (*named) fd = make_named(dir, name);
    if (fd < 0) {
        *host_errno = errno;
        return -1;
    }
    int stream_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (stream_fd < 0 || !record(slot, fd, dir, *named, name, key, drive)) {
        *host_errno = EMFILE;
        if (stream_fd >= 0) close(stream_fd);
        if (*named) unlinkat(dir, name, 0);
        close(fd);
        return -1;
    }
    return stream_fd;
}

int new_file_drive(const std::string& key) {
    const Slot* slot = find_slot(key);
    return slot ? slot->drive : -1;
}

int new_file_put(const std::string& key, int dir, const char* name) {
    FatalSignalsHeld held;
    Slot* slot = find_slot(key);
    if (!slot) return ENOENT;
    if (slot->named) {
        if (!still_there(*slot)) return ENOENT;  /* what is there now is not ours to put in place */
        if (renameat(slot->dir, slot->name, dir, name) != 0) return errno;
        release(slot);
        return 0;
    }
    char fresh[NAME_MAX + 1];
    std::memcpy(fresh, slot->name, sizeof fresh);
    int code = link_fresh(*slot, dir, fresh);
    if (code) return code;
    if (renameat(dir, fresh, dir, name) != 0) {
        code = errno;
        unlinkat(dir, fresh, 0);
        return code;
    }
    release(slot);
    return 0;
}

int new_file_drop(const std::string& key) {
    FatalSignalsHeld held;
    Slot* slot = find_slot(key);
    if (!slot) return ENOENT;
    if (slot->named && still_there(*slot) && unlinkat(slot->dir, slot->name, 0) != 0 && errno != ENOENT) return errno;
    release(slot);
    return 0;
}

void new_files_forget() {
    FatalSignalsHeld held;
    for (Slot& slot : slots)
        if (slot.used) release(&slot);
    unnamed_allowed = true;
}

void plat_unnamed_new_files(bool allowed) {
    unnamed_allowed = allowed;
}
