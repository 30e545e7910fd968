// SPDX-License-Identifier: MIT
/* The services that make a new file and put it in another's place:
 * sys_fcreate_new, sys_rename and sys_remove.  A new file is pending
 * (new_files.h) from its creation until the rename puts it in place or the
 * remove drops it; both know it by the DOS path it was made under. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/disk.h"
#include "platform/machine/dirs/dir_engine.h"
#include "platform/machine/dirs/drive_backend.h"
#include "platform/machine/services/drive_service.h"
#include "platform/machine/paths/dos_path.h"
#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/base/host_errors.h"
#include "platform/machine/state/new_files.h"
#include "platform/machine/services/streams.h"

namespace {

constexpr int NEW_NAME_TRIES = 64;
constexpr size_t NEW_NAME_SIZE = 13;  /* "{{XXXXXX.$$$" and its NUL */

/* A pending file's key: its DOS path from the root, in upper case. */
std::string pending_key(const DosPath& path) {
    std::string key = path.dir;
    if (!path.at_root()) key += '\\';
    return key + ascii_upper(path.last);
}

/* True when path, parsed, names a pending file: its key in *key.  A path
 * without a last component names none (no new file could have it). */
bool pending(const DosPath& path, std::string* key) {
    if (path.last.empty()) return false;
    *key = pending_key(path);
    return new_file_drive(*key) >= 0;
}

/* The back end of path's drive when it may be written and has the change
 * asked for, else null with the critical error of a write-protected disk
 * raised. */
const DriveBackend* writable_backend(const DosPath& path, bool has_change) {
    const DriveBackend* backend = drive_backend(path.drive);
    if (backend->writable(path.drive) && has_change) return backend;
    stream_path_failure(path.drive, EROFS, HostAccess::write);
    return nullptr;
}

/* 0 and errno left as saved, else -1 with the back end's failure raised. */
int table_changed(int drive, int host_errno, int saved) {
    if (host_errno) {
        stream_path_failure(drive, host_errno, HostAccess::write);
        return -1;
    }
    errno = saved;
    return 0;
}

/* The directory of a resolved target as a handle: the log directory's own
 * (checked), else its host directory opened; -1 and errno when it cannot
 * be had. */
int target_dir(const DosTarget& target, HostFd* own) {
    if (target.redirected) {
        errno = ENOENT;
        return target.log_dir.get();
    }
    own->reset(open(target.host_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return own->get();
}

/* The target's last component on the host. */
const char* target_name(const DosTarget& target) {
    return target.host.c_str() + target.host.rfind('/') + 1;
}

/* The pending file made for target, or -1 with *host_errno.  The first
 * time in a call, the leftovers of writers that are gone are cleared from
 * the directory. */
int make_for(const DosTarget& target, const std::string& key, bool* cleared, int* host_errno) {
    HostFd own;
    int dir = target_dir(target, &own);
    if (dir < 0) {
        *host_errno = errno;
        return -1;
    }
    if (!*cleared && new_files_clear_leftovers(dir, target.redirected) > 0) dir_changed(target.host_dir);
    *cleared = true;
    bool named = false;
    int fd = new_file_create(dir, target_name(target), key, target.path.drive, &named, host_errno);
    if (fd >= 0 && named) dir_changed(target.host_dir);
    return fd;
}

/* The host directory a pending file was made for, for the engine to read
 * again once the file is put in place or dropped there. */
void pending_dir_changed(DosTarget* source) {
    if (dos_resolve_parsed(PathUse::new_ok, source) == 0) dir_changed(source->host_dir);
}

int put_pending(const std::string& key, DosTarget* from, const char* to, int saved) {
    DosTarget dest;
    int code = dos_resolve(to, PathUse::new_ok, &dest);
    if (!code && new_file_drive(key) != dest.path.drive) code = ERR_NOT_SAME_DEVICE;
    if (!code && dest.path.last.empty()) code = ERR_PERMISSION_DENIED;  /* a drive's root or ".." */
    if (code) {
        errno = code;
        return -1;
    }
    HostFd own;
    int dir = target_dir(dest, &own);
    int host_errno = dir < 0 ? errno : new_file_put(key, dir, target_name(dest));
    if (host_errno) {
        stream_path_failure(dest.path.drive, host_errno, HostAccess::write);
        return -1;
    }
    dir_changed(dest.host_dir);
    pending_dir_changed(from);
    errno = saved;
    return 0;
}

int drop_pending(const std::string& key, DosTarget* path, int saved) {
    int drive = new_file_drive(key);
    int host_errno = new_file_drop(key);
    if (host_errno) {
        stream_path_failure(drive, host_errno, HostAccess::write);
        return -1;
    }
    pending_dir_changed(path);
    errno = saved;
    return 0;
}

}  // namespace

int host_create_new(DosTarget& target, bool* cleared, SysFile** file) {
    int code = dos_resolve_parsed(PathUse::new_ok, &target);
    if (code) {
        errno = code;
        return -1;
    }
    std::string key = pending_key(target.path);
    if (target.exists || new_file_drive(key) >= 0) return 1;
    int host_errno = 0;
    int fd = make_for(target, key, cleared, &host_errno);
    if (fd < 0 && host_errno == EEXIST) return 1;
    if (fd < 0) {
        stream_path_failure(target.path.drive, host_errno, HostAccess::write);
        return -1;
    }
    *file = stream_for_writing(fd, target.path.drive);
    return 0;
}

/* A new file of a back end's own is made under its name at once: it has
 * no files pending. */
int table_create_new(DosTarget& target, bool*, SysFile** file) {
    const DosPath& path = target.path;
    const DriveBackend* backend = writable_backend(path, drive_backend(path.drive)->create != nullptr);
    if (!backend) return -1;
    int fd = -1;
    int host_errno = backend->create(path.drive, path.dir, path.last, &fd);
    if (host_errno == EEXIST) return 1;
    if (host_errno) {
        stream_path_failure(path.drive, host_errno, HostAccess::write);
        return -1;
    }
    *file = stream_for_writing(fd, path.drive);
    return 0;
}

SysFile* sys_fcreate_new(char* dir_path, size_t size) {
    int saved = errno;
    size_t length = dir_path ? strnlen(dir_path, size) : 0;
    if (!dir_path || length + NEW_NAME_SIZE > size) {
        errno = ERR_INVALID_ARGUMENT;
        return nullptr;
    }
    if (length > 0 && !std::strchr("\\/:", dir_path[length - 1])) {
        errno = ERR_PATH_NOT_FOUND;
        return nullptr;
    }
    if (stream_injected(true)) return nullptr;
    char* name = dir_path + length;
    bool cleared = false;
    for (int attempt = 0; attempt < NEW_NAME_TRIES; ++attempt) {
        new_file_name(name);
        DosTarget target;
        SysFile* file = nullptr;
        int code = dos_parse(dir_path, PathUse::new_ok, &target.path);
        int made = code ? -1 : drive_service(target.path).create_new(target, &cleared, &file);
        if (code) errno = code;
        if (made == 1) continue;  /* another entry's name or alias */
        if (made < 0) {
            *name = '\0';
            return nullptr;
        }
        errno = saved;
        return file;
    }
    *name = '\0';
    errno = ERR_PERMISSION_DENIED;
    return nullptr;
}

int sys_rename(const char* from, const char* to) {
    int saved = errno;
    DosTarget source;
    int code = dos_parse(from, PathUse::existing, &source.path);
    if (code) {
        errno = code;
        return -1;
    }
    return drive_service(source.path).rename(source, to, saved);
}

int table_rename(DosTarget& source, const char* to, int saved) {
    const DosPath& from = source.path;
    const DriveBackend* backend = writable_backend(from, drive_backend(from.drive)->rename != nullptr);
    if (!backend) return -1;
    DosPath dest;
    int code = dos_parse(to, PathUse::new_ok, &dest);
    if (!code && from.drive != dest.drive) code = ERR_NOT_SAME_DEVICE;
    if (!code && (from.last.empty() || dest.last.empty())) code = ERR_PERMISSION_DENIED;  /* a drive's root or ".." */
    if (code) {
        errno = code;
        return -1;
    }
    return table_changed(from.drive, backend->rename(from.drive, from.dir, from.last, dest.dir, dest.last), saved);
}

int host_rename(DosTarget& source, const char* to, int saved) {
    std::string key;
    DosTarget dest;
    if (pending(source.path, &key)) return put_pending(key, &source, to, saved);
    int code = dos_resolve_parsed(PathUse::existing, &source);
    if (!code) code = dos_resolve(to, PathUse::new_ok, &dest);
    if (!code && source.path.drive != dest.path.drive) code = ERR_NOT_SAME_DEVICE;
    if (!code && source.path.last.empty()) code = ERR_PERMISSION_DENIED;  /* a drive's root or ".." */
    if (code) {
        errno = code;
        return -1;
    }
    HostAt a = host_at(source), b = host_at(dest);
    if (renameat(a.dir, a.name, b.dir, b.name) != 0) {
        stream_path_failure(source.path.drive, errno, HostAccess::write);
        return -1;
    }
    dir_changed(source.host_dir);
    dir_changed(dest.host_dir);
    errno = saved;
    return 0;
}

int sys_remove(const char* path) {
    int saved = errno;
    DosTarget target;
    int code = dos_parse(path, PathUse::existing, &target.path);
    if (code) {
        errno = code;
        return -1;
    }
    return drive_service(target.path).remove(target, saved);
}

int table_remove(DosTarget& target, int saved) {
    const DosPath& path = target.path;
    const DriveBackend* backend = writable_backend(path, drive_backend(path.drive)->remove != nullptr);
    if (!backend) return -1;
    if (path.last.empty()) {
        errno = ERR_PERMISSION_DENIED;  /* a directory */
        return -1;
    }
    return table_changed(path.drive, backend->remove(path.drive, path.dir, path.last), saved);
}

int host_remove(DosTarget& target, int saved) {
    std::string key;
    if (pending(target.path, &key)) return drop_pending(key, &target, saved);
    int code = dos_resolve_parsed(PathUse::existing, &target);
    HostAt at = host_at(target);
    struct stat st;
    if (!code && (target.path.last.empty() || (fstatat(at.dir, at.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))))
        code = ERR_PERMISSION_DENIED;
    if (code) {
        errno = code;
        return -1;
    }
    if (unlinkat(at.dir, at.name, 0) != 0) {
        stream_path_failure(target.path.drive, errno, HostAccess::write);
        return -1;
    }
    dir_changed(target.host_dir);
    errno = saved;
    return 0;
}
