// SPDX-License-Identifier: MIT
/* Reading one host directory: every entry with its d_type and 8.3 name,
 * sorted by 8.3 name in byte order (a listing), or only its plain
 * sub-directories (for the tree scan).  Nothing here is kept between
 * calls except work space; what is kept, and for how long, is the
 * directory engine's (dir_engine.h). */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <string_view>
#include <vector>

#include "platform/machine/dirs/dir_stamp.h"
#include "platform/machine/dirs/short_names.h"

struct HostEntry {
    std::string_view host;  /* NUL-terminated, in the listing's name store */
    uint64_t ino;           /* d_ino of readdir */
    char short_name[13];
    uint8_t dtype;  /* d_type of readdir (DT_UNKNOWN when the file system gives none) */
};

/* Not copied: the entries' names point into its own name store. */
struct HostListing {
    std::string names;  /* every host name, each followed by a NUL */
    std::vector<HostEntry> entries;  /* sorted by short_name, so a lookup is a binary search */
    DirStamp stamp;  /* of the directory when it was opened */
    bool inodes_listed = false;  /* the entries' inode numbers are the file system's own (dir_is_listed) */
};
using ListingRef = std::shared_ptr<const HostListing>;

/* An open directory shared by whoever may still open names relative to
 * it (the scan's kept list, sub-directories queued for reading ahead):
 * closed with its last holder. */
struct DirHandle {
    int fd;
    explicit DirHandle(int handle);
    ~DirHandle();
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
};
using DirHandleRef = std::shared_ptr<DirHandle>;

/* Handles open now. */
size_t dir_handles_open();

/* A directory's plain sub-directories (no dot name, no mount point, no
 * link), each with the 8.3 name its full listing gives it. */
struct SubDir {
    char short_name[13];
    uint32_t host_at;  /* its host name: offset into the list's names */
    uint32_t host_length;
    uint64_t ino;      /* d_ino of readdir */
};

struct SubDirs {
    std::string names;         /* host names, each followed by a NUL */
    std::vector<SubDir> dirs;  /* sorted by short name */
    uint64_t dev = 0;          /* of the directory listed */
    bool inodes_listed = false;
};

/* The directory a listing's entry named: the inode readdir gave, on the
 * device of the directory listed.  known is false where readdir gives
 * inode numbers of its own, not the ones a status call gives (some FUSE
 * file systems, overlays over several file systems): there the directory
 * listed shows another inode in its own "." entry too. */
struct ListedDir {
    uint64_t dev = 0, ino = 0;
    bool known = false;
};

ListedDir listed_subdir(const SubDirs& list, const SubDir& dir);
ListedDir listed_entry(const HostListing& listing, const HostEntry& entry);

/* Opens name, an entry of the directory open on parent_fd that its listing
 * showed as a directory, to enter it: never through a link (a link put in
 * its place fails with ENOTDIR), unless through_link (the listing showed a
 * link to a directory, which Enter enters).  flags: O_RDONLY, or O_PATH
 * where the directory is only entered.  host_dir is its host path, for the
 * test hook of machine_hooks.h.  The descriptor, or -1 with errno set. */
int dir_open_listed(int parent_fd, const char* name, const char* host_dir, int flags, bool through_link = false);

/* Opens a sub-directory to read it for the tree scan, relative to its
 * parent's open directory: host_dir is its host path, its name starts at
 * leaf_at.  The scan's own reads and the read-ahead's workers open with
 * this one call, so with the same flags (dir_open_listed). */
int subdir_open_to_read(int parent_fd, const std::string& host_dir, size_t leaf_at);

/* True when st, the status of a directory opened by dir_open_listed, is
 * that of the directory listed: the same inode where the listing's inode
 * numbers are known.  A directory of another device is the root of a file
 * system mounted there since the machine was set up (or a subvolume): the
 * listing's inode is that of what lies beneath, and the open, which took
 * no link, vouches for it. */
bool dir_is_listed(const struct stat& st, const ListedDir& listed);

/* Where one name stands in a names store, its directory-entry type and
 * inode. */
struct NameSpan {
    uint32_t offset, length;
    uint8_t dtype;
    uint64_t ino;
};

/* Work space of the reads, kept by the engine so that a scan allocates
 * nothing once it has seen its largest directory. */
struct DirReadWork {
    char dents[64 * 1024];  /* getdents64 lands here */
    std::string all_names;
    std::vector<NameSpan> spans;
    std::vector<std::string_view> views;
    std::vector<uint32_t> picked;
    std::vector<std::array<char, 13>> shorts;
    std::vector<uint32_t> read_order;
    ShortNameWork short_names;
    uint64_t dot_ino = 0;  /* the "." entry's d_ino in the last read, 0 when there was none */
};

/* Who wants to start on a listing's entries before it is done: told once
 * its names are read from fd (entries in readdir order, host names and
 * d_types only, no 8.3 names yet) and once they are sorted (read_order[k]:
 * where entries[k] stood in readdir order).  The names' store does not
 * move in between. */
struct ListingWatch {
    virtual void names_read(int fd, const HostListing& listing) = 0;
    virtual void sorted(const std::vector<uint32_t>& read_order) = 0;

protected:
    ~ListingWatch() = default;
};

/* Fills *listing from the directory open on fd (one readdir pass; the
 * stamp is the caller's, taken before).  0, or the host errno of a failed
 * read. */
int listing_fill(int fd, HostListing* listing, DirReadWork* work, ListingWatch* watch = nullptr);

/* Host paths of mount points: drives' roots and other mounts inside a
 * drive (machine_state.h), or a copy of them. */
using MountPoints = std::unordered_set<std::string>;
/* Whether dir holds mount points, by parents (their parent directories):
 * no hash of the path is made where there are none. */
inline bool holds_mount_points(const MountPoints& parents, const std::string& dir) {
    return !parents.empty() && parents.count(dir) != 0;
}

/* Fills *out with the plain sub-directories of the directory open on fd,
 * host_dir on the host; mounts, when some entry may be a drive's root or
 * another mount point: those are left out (null: none is).  *st gets the
 * directory's status after the read.  0, or the host errno. */
int subdirs_fill(int fd, const std::string& host_dir, const MountPoints* mounts, DirReadWork* work, SubDirs* out,
                 struct stat* st);

/* subdirs_fill for a read whose status only a list with sub-directories
 * needs (the scan's own: the status's stamp guards a kept list, its
 * device vouches for the sub-directories' inodes).  For an empty list
 * none is taken when the directory's "." entry shows the inode of listed
 * or listed knows none (*st_taken false; a directory that is another
 * one's, or shows no "." entry, has its status taken to tell). */
int subdirs_fill_lazy(int fd, const std::string& host_dir, const MountPoints* mounts, const ListedDir& listed,
                      DirReadWork* work, SubDirs* out, struct stat* st, bool* st_taken);

/* The entries of one getdents64 result (dents, size bytes, whole records)
 * as a read takes them in: every name but "." and ".." appended to *names
 * with its NUL and a span for it to *spans; *dot_ino gets the inode of the
 * "." entry when it is among them. */
void dir_take_entries(const char* dents, size_t size, std::string* names, std::vector<NameSpan>* spans,
                      uint64_t* dot_ino);

/* The names of a directory read elsewhere (slow_reads.h), as a read here
 * takes them in, and the directory's status after the read. */
struct NamesRead {
    std::string names;
    std::vector<NameSpan> spans;
    uint64_t dot_ino = 0;
    struct stat st = {};
};

/* listing_fill and subdirs_fill on names read elsewhere from the directory
 * open on fd (subdirs_of_names takes the status from read). */
void listing_of_names(int fd, const NamesRead& read, HostListing* listing, DirReadWork* work,
                      ListingWatch* watch = nullptr);
void subdirs_of_names(int fd, const std::string& host_dir, const MountPoints* mounts, const NamesRead& read,
                      DirReadWork* work, SubDirs* out);

/* Index of the entry a DOS path component names: its 8.3 name (upper), the
 * host name itself, or the host name ignoring ASCII case; -1 when none. */
int listing_lookup(const HostListing& listing, std::string_view component);
