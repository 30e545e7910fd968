// SPDX-License-Identifier: MIT
/* The one translation of DOS paths to host paths.  A DOS path is
 * "[X:][\]COMP\COMP..." with '\' or '/' separators, relative to the drive's
 * current directory unless it starts with a separator.  "." and ".." are
 * resolved in DOS terms first, so ".." at a drive's root stays at the root
 * and no translation leaves the drive's host root.  The directories of a
 * path are opened one by one from the drive's root, each relative to the
 * one before: a directory as its parent's listing showed it, never through
 * a link put in its place; a link to a directory, which the listing shows
 * with the system bit, through the link. */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/dirs/dir_engine.h"
#include "platform/machine/base/host_fd.h"

/* How the last component is used. */
enum class PathUse {
    existing,  /* must exist (file or directory) */
    new_ok,    /* may be a new file: then it must be a valid 8.3 name */
    pattern,   /* a find pattern: wildcards allowed; only the directory part is resolved */
    directory, /* the whole path names a directory (chdir); a trailing separator is allowed */
};

/* Whether a path may go through a link to a directory (a directory with the
 * system bit): Enter and a listing do, the tree scan's finds never (the
 * scan enters only plain directories, and a link on its way has been put
 * in place of one). */
enum class Links { entered, refused };

/* A DOS path parsed once, without touching the host: every view a
 * service call needs of it is cut from this one record.  Kept between
 * calls (a scan's finds, which go down one level at a time), a parse
 * takes over the names of the previous one up to where the two texts
 * part, as a walk of a tree reuses its path buffer. */
struct DosPath {
    int drive = 0;        /* 0 = A: */
    std::string dir;      /* the directory part, "C:\DIR\SUB" or "C:\", names in upper case */
    std::vector<uint16_t> ends;  /* where each name of dir ends in it */
    std::string last;     /* the last component: a pattern (upper case), else as given; empty for directory use */
    std::string key;      /* the read-ahead key of dir (read_ahead.h), one level a name */
    /* what the next parse may take over: the text parsed, and where in it
     * each name of dir ended (none for a path relative to the current
     * directory) */
    std::string given;
    std::vector<uint16_t> given_ends;

    size_t depth() const { return ends.size(); }
    bool at_root() const { return ends.empty(); }
    size_t start_of(size_t i) const { return i ? ends[i - 1] + 1u : 3u; }
    std::string_view name(size_t i) const { return std::string_view(dir).substr(start_of(i), ends[i] - start_of(i)); }
    /* The DOS text of the first count directories ("C:\" for none). */
    std::string_view prefix(size_t count) const { return std::string_view(dir).substr(0, count ? ends[count - 1] : 3u); }
    std::string_view parent() const { return prefix(depth() ? depth() - 1 : 0); }
};

/* 0, or the system's errno code: ERR_PATH_NOT_FOUND (too long, empty or
 * wildcard components), ERR_NO_SUCH_DEVICE for a drive letter that is no
 * letter.  On a failure *out is left parsed only in part.  A service
 * call's parse starts it: the reason of an earlier refusal goes
 * (sys_refusal_text). */
int dos_parse(const char* path, PathUse use, DosPath* out);

/* A DOS path resolved on the host: its parse, and what the walk found. */
struct DosTarget {
    DosPath path;
    std::string host_dir;    /* host path of the directory part */
    std::string host;        /* host path of the whole (existing or new file; == host_dir for directory use) */
    bool exists = false;     /* the last component exists (new_ok) */
    std::vector<std::string> host_names;  /* host names of the directory part below the root (directory use) */
    std::vector<std::string> dos_names;   /* their 8.3 names */
    SubDirOrigin origin;     /* set when host_dir was found in a kept sub-directory list */
    DirHandleRef dir;        /* else host_dir as the walk opened it (O_PATH for directory use) */
    struct stat dir_st;      /* its status then */
    bool redirected = false; /* a root's tree log kept in the log directory: host_dir is that directory */
    HostFd log_dir;          /* redirected: that directory, open and checked (none while it is missing) */
};

/* Where host calls reach a resolved target: through the log directory's
 * handle and the file's name in it for a redirected one, else by its host
 * path (dir AT_FDCWD).  name lives as long as the target. */
struct HostAt {
    int dir;
    const char* name;
};
HostAt host_at(const DosTarget& target);

/* True when text holds a wildcard ('*' or '?'). */
bool dos_has_wildcard(std::string_view text);

/* "C:\DIR\SUB" of a drive's directory given by its 8.3 names. */
std::string dos_dir_text(int drive, const std::vector<std::string>& dirs);

/* 0, or the system's errno code.  Raises the critical error "drive not
 * ready" for an empty floppy, a removable drive whose medium is out
 * (DriveSlot::absent) or a drive whose host root vanished (the
 * result is then ERR_INVALID_FUNCTION after an abort, ERR_NO_SUCH_DEVICE
 * without a handler).  ERR_PERMISSION_DENIED for a root's tree log whose
 * log directory is refused (sys_refusal_text says why). */
int dos_resolve(const char* path, PathUse use, DosTarget* out, Links links = Links::entered);

/* The same for a path already parsed into out->path (with the same use). */
int dos_resolve_parsed(PathUse use, DosTarget* out, Links links = Links::entered);

/* Opens out->host_dir for reading when the walk left it to be opened
 * relative to its kept parent (out->origin): 0, or the system's code. */
int dos_target_open(DosTarget* out);
