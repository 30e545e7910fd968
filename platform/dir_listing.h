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

void listing_forget(const std::string& host_dir);
void listing_forget_all();
