/* One host directory read once: its host names with d_type and their 8.3
 * names, sorted by 8.3 name in byte order.  A bounded cache keeps recent
 * listings by host path for path translation; a cached listing is used only
 * while the directory's stamp (device, inode, mtime, ctime) is unchanged and
 * older than the file system's time-stamp grain, so a change is not missed. */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct HostEntry {
    std::string_view host;  /* NUL-terminated, in the listing's name store */
    char short_name[13];
    uint8_t dtype;  /* d_type of readdir (DT_UNKNOWN when the file system gives none) */
};

/* Not copied: the entries' names point into its own name store. */
struct HostListing {
    std::string names;  /* every host name, each followed by a NUL */
    std::vector<HostEntry> entries;  /* sorted by short_name, so a lookup is a binary search */
    uint64_t dev = 0, ino = 0;
    int64_t mtime_sec = 0, mtime_nsec = 0;
    int64_t ctime_sec = 0, ctime_nsec = 0;  /* a time stamp set back by hand still moves ctime */
};
using ListingRef = std::shared_ptr<const HostListing>;

/* Reads host_dir afresh (one readdir pass) and refreshes the cache.  When
 * fd_out is given it receives the open directory (the caller closes it).
 * Null with the host errno in *host_errno when the directory cannot be read. */
ListingRef listing_read(const std::string& host_dir, int* fd_out, int* host_errno);

/* The cached listing while current (one stat), else a fresh read.
 * burst: a stat made within the same second is enough (the directories of
 * a path during a tree scan); the last component of a path is always
 * checked. */
ListingRef listing_cached(const std::string& host_dir, int* host_errno, bool burst = false);

/* Index of the entry a DOS path component names: its 8.3 name (upper), the
 * host name itself, or the host name ignoring ASCII case; -1 when none. */
int listing_lookup(const HostListing& listing, const std::string& component);

/* Drops the remembered listings (and sub-directory lists) of host_dir, or
 * of every directory. */
void listing_forget(const std::string& host_dir);
void listing_forget_all();
/* Moves on at every forget, so translations remembered by DOS path know
 * that a change was made through the services. */
uint64_t listing_generation();

/* ---- sub-directories only, for the tree scan ----------------------------
 * A directory's plain sub-directories (no dot name, no mount point, no
 * link), each with the 8.3 name its full listing gives it.  A list is
 * remembered, keyed by DOS directory, with its directory kept open until
 * each of its sub-directories has been read, so the scan's next pattern
 * resolves one level down from it and opens the sub-directory relative to
 * it.  A remembered list is trusted within the
 * second it was checked; otherwise its directory and that directory's
 * parent must have the stamps they had when it was read, and neither may
 * have changed within the time-stamp grain. */
struct SubDir {
    char short_name[13];
    uint32_t host_at;  /* its host name: offset into the list's names */
    uint32_t host_length;
};

struct SubDirs {
    std::string names;         /* host names, each followed by a NUL */
    std::vector<SubDir> dirs;  /* sorted by short name */
};

/* Where a resolved directory came from, for opening it relative to its
 * parent: the parent's open directory and the list it was found in. */
struct SubDirOrigin {
    int parent_fd = -1;
    int list = -1;
    size_t leaf_at = 0;  /* the host name starts here in the host path */
};

/* Reads the directory open on fd (taken over: kept with the list or
 * closed).  The result lives until the next call.  Null with the host
 * errno when the directory cannot be read. */
const SubDirs* subdirs_read(int fd, const std::string& dos_dir, const std::string& host_dir, bool holds_mounts,
                            const SubDirOrigin& origin, int* host_errno);

/* True when the remembered list of parent_dos holds child (an upper-case
 * 8.3 name): its host path in *host_dir and where it came from in *origin. */
bool subdirs_resolve(std::string_view parent_dos, std::string_view child, std::string* host_dir, SubDirOrigin* origin);

/* Forgets every remembered list and closes their directories. */
void subdirs_forget_all();
