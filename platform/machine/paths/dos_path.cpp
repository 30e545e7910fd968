// SPDX-License-Identifier: MIT
/* DOS path -> host path, for every service.  Components are matched
 * against the 8.3 names of each host directory (and against the host names
 * themselves), through the directory engine's listings.  Resolved
 * directories are kept as translations by the engine, so a tree scan's
 * "C:\A\B\C\*.*" does not walk every ancestor again. */
#include "platform/machine/paths/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <vector>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/machine/state/critical.h"
#include "platform/machine/dirs/dir_engine.h"
#include "platform/error_codes.h"
#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/base/host_errors.h"
#include "platform/machine/state/log_dir.h"
#include "platform/machine/paths/log_place.h"
#include "platform/machine/state/machine_state.h"
#include "platform/machine/dirs/short_names.h"

namespace {

/* The system code for a directory of the walk that cannot be read. */
int walk_failure(int host_errno, int drive, bool at_root) {
    if (at_root && (host_errno == ENOENT || host_errno == ENOTDIR))
        return critical_disk(DEV_NOT_READY, drive, false, ERR_NO_SUCH_DEVICE);  /* the drive's root vanished */
    return critical_for_host(host_errno, drive, HostAccess::read, true);
}

/* The directory a walk has got to: its host path, open, its status and
 * whether the walk went through a link to get there. */
struct WalkPoint {
    std::string host;
    DirHandleRef dir;
    struct stat st;
    bool through_link = false;
};

/* Opens a directory of the walk by its whole host path: a drive's root
 * (the user's own setting) or a kept translation.  0, or the host errno. */
int open_by_path(const std::string& host, int flags, WalkPoint* at) {
    int fd = open(host.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    at->dir = std::make_shared<DirHandle>(fd);
    at->host = host;
    return fstat(fd, &at->st) == 0 ? 0 : errno;
}

/* The drive's root, opened; a root that is not there (or not a
 * directory) is a drive not ready. */
int open_root(const DriveSlot& slot, int drive, int flags, WalkPoint* at) {
    int failed = open_by_path(slot.root, flags, at);
    if (!failed) return 0;
    struct stat st;
    if (stat(slot.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) failed = ENOENT;
    return walk_failure(failed, drive, true);
}

/* The longest kept translation of the first directories of path, opened
 * and still the directory it led to: how many directories it covers (key
 * is then their DOS text), or 0.  One made through a link is passed over
 * when links are refused; one whose path leads elsewhere now goes, and
 * the path is walked. */
size_t recall_opened(const DosPath& path, Links links, std::string* key, int last_flags, WalkPoint* at) {
    std::string host;
    DirIdentity identity;
    for (size_t k = path.depth(); k > 0; --k) {
        key->assign(path.prefix(k));
        if (translation_recall(*key, &host, &identity) && (links == Links::entered || !identity.through_link)) {
            int flags = k == path.depth() ? last_flags : O_RDONLY;
            if (open_by_path(host, flags, at) == 0 && at->st.st_dev == identity.dev && at->st.st_ino == identity.ino) {
                at->through_link = identity.through_link;
                return k;
            }
            translation_forget(*key);
            at->dir.reset();
            return 0;
        }
    }
    return 0;
}

/* Enters entry of the listing of the directory at: a directory as the
 * listing showed it, never through a link and only the inode listed; a
 * link to a directory through the link, unless links are refused.  0
 * with *next, or the system's code. */
int enter(const WalkPoint& at, const HostListing& listing, const HostEntry& entry, Links links, int flags, int drive,
          WalkPoint* next) {
    uint8_t type = entry.dtype;
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(at.dir->fd, entry.host.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ERR_PATH_NOT_FOUND;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type != DT_DIR && (type != DT_LNK || links == Links::refused)) return ERR_PATH_NOT_FOUND;
    next->host = host_join(at.host, entry.host);
    next->through_link = at.through_link || type == DT_LNK;
    int fd = dir_open_listed(at.dir->fd, entry.host.data(), next->host.c_str(), flags, type == DT_LNK);
    if (fd < 0) return walk_failure(errno, drive, false);
    next->dir = std::make_shared<DirHandle>(fd);
    if (fstat(fd, &next->st) != 0) return walk_failure(errno, drive, false);
    if (type == DT_DIR && !dir_is_listed(next->st, listed_entry(listing, entry))) return ERR_PATH_NOT_FOUND;
    return 0;
}

/* Walks the directory part from the longest kept translation (or the
 * drive's root), keeping each directory it resolves, and leaves it open
 * in out->dir.  A change of directory (directory use, which keeps the
 * names of the path) walks from the root, collecting the host and 8.3
 * name of every directory, and opens the last one only to enter it. */
int walk_dirs(PathUse use, Links links, DosTarget* out) {
    const DosPath& path = out->path;
    const bool want_names = use == PathUse::directory;
    out->origin = SubDirOrigin{};
    out->dir.reset();
    /* one level below a directory the scan has just read */
    if (!want_names && path.depth() && subdirs_resolve(path.parent(), path.name(path.depth() - 1), &out->host_dir, &out->origin))
        return 0;
    out->host_names.clear();
    out->dos_names.clear();
    const int last_flags = want_names ? O_PATH : O_RDONLY;
    std::string key;  /* the DOS text of the directories walked so far */
    WalkPoint at;
    size_t start = want_names ? 0 : recall_opened(path, links, &key, last_flags, &at);
    if (start == 0) {
        int flags = path.depth() ? O_RDONLY : last_flags;
        if (int code = open_root(machine_state().drives[path.drive], path.drive, flags, &at)) return code;
    }
    for (size_t i = start; i < path.depth(); ++i) {
        int host_errno = 0;
        ListingRef listing = listing_of(at.dir->fd, at.st, at.host, &host_errno);
        if (!listing) return walk_failure(host_errno, path.drive, i == 0);
        int index = listing_lookup(*listing, path.name(i));
        if (index < 0) return ERR_PATH_NOT_FOUND;
        const HostEntry& entry = listing->entries[index];
        WalkPoint next;
        int flags = i + 1 == path.depth() ? last_flags : O_RDONLY;
        if (int code = enter(at, *listing, entry, links, flags, path.drive, &next)) return code;
        if (want_names) {
            out->host_names.emplace_back(entry.host);
            out->dos_names.push_back(entry.short_name);
        }
        key.assign(path.prefix(i + 1));
        translation_keep(key, next.host, at.host, *listing, next.st, next.through_link);
        at = std::move(next);
    }
    out->host_dir = std::move(at.host);
    out->dir = std::move(at.dir);
    out->dir_st = at.st;
    return 0;
}

/* The last component of a file path in its directory: the entry it
 * names, or a new name when use allows one. */
int resolve_last(PathUse use, DosTarget* out) {
    if (int failed = dos_target_open(out)) return failed;
    int host_errno = 0;
    ListingRef listing = listing_of(out->dir->fd, out->dir_st, out->host_dir, &host_errno);
    if (!listing) return walk_failure(host_errno, out->path.drive, out->path.at_root());
    int index = listing_lookup(*listing, out->path.last);
    if (index >= 0) {
        out->exists = true;
        out->host = host_join(out->host_dir, listing->entries[index].host);
        return 0;
    }
    if (use == PathUse::existing) return ERR_NO_SUCH_FILE;
    if (!short_valid_new_name(out->path.last)) return ERR_PATH_NOT_FOUND;
    out->host = host_join(out->host_dir, out->path.last);
    return 0;
}

}  // namespace

HostAt host_at(const DosTarget& target) {
    if (!target.redirected || !target.log_dir) return HostAt{AT_FDCWD, target.host.c_str()};
    return HostAt{target.log_dir.get(), target.host.c_str() + target.host.rfind('/') + 1};
}

int dos_resolve(const char* path, PathUse use, DosTarget* out, Links links) {
    if (int code = dos_parse(path, use, &out->path)) return code;
    return dos_resolve_parsed(use, out, links);
}

int dos_resolve_parsed(PathUse use, DosTarget* out, Links links) {
    out->redirected = false;
    out->log_dir.reset();
    const DosPath& path = out->path;
    MachineState& m = machine_state();
    if (path.drive >= m.letters || !drive_exists(path.drive)) return ERR_NO_SUCH_DEVICE;
    /* an empty floppy drive, or a removable one whose medium is out */
    if (!m.drives[path.drive].mapped || m.drives[path.drive].absent)
        return critical_disk(DEV_NOT_READY, path.drive, false, ERR_NO_SUCH_DEVICE);
    out->exists = false;
    /* A disk image's drive has host files only in the log directory */
    bool image = m.drives[path.drive].backend != nullptr;
    if (!image) {
        if (int code = walk_dirs(use, links, out)) return code;
    }
    out->host = out->host_dir;
    if (path.at_root() && use != PathUse::directory && !path.last.empty() && !dos_has_wildcard(path.last)) {
        int host_errno = 0;
        switch (log_place_resolve(path.drive, ascii_upper(path.last), use == PathUse::new_ok, out, &host_errno)) {
        case LogPlace::here:
            out->dir.reset();  /* the root's: host_dir is the log directory now */
            return use == PathUse::existing && !out->exists ? ERR_NO_SUCH_FILE : 0;
        case LogPlace::refused: return ERR_PERMISSION_DENIED;
        case LogPlace::failed: return sys_code_for_host(host_errno, true);
        case LogPlace::elsewhere: break;
        }
    }
    if (image) return ERR_PATH_NOT_FOUND;
    if (use == PathUse::pattern || use == PathUse::directory || path.last.empty()) {
        out->exists = true;
        return 0;
    }
    return resolve_last(use, out);
}

int dos_target_open(DosTarget* out) {
    if (out->dir) return 0;
    int failed = subdir_open(out->host_dir, out->origin, O_RDONLY, &out->dir, &out->dir_st);
    if (!failed) return 0;
    out->dir.reset();
    return walk_failure(failed, out->path.drive, false);
}
