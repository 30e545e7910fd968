// SPDX-License-Identifier: MIT
/* Host directories read with getdents64, one pass each, and their 8.3
 * names. */
#include "platform/machine/dirs/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/state/machine_state.h"
#include "platform/machine_hooks.h"
#include "platform/machine/base/spread_sort.h"

namespace {

std::atomic<size_t> handles_open{0};

/* The test hook of plat_before_entering; any thread may call it. */
std::atomic<void (*)(const char*, void*)> entering_hook{nullptr};
std::atomic<void*> entering_context{nullptr};

}  // namespace

void dir_take_entries(const char* dents, size_t size, std::string* names, std::vector<NameSpan>* spans,
                      uint64_t* dot_ino) {
    for (size_t at = 0; at < size;) {
        const struct dirent64* d = reinterpret_cast<const struct dirent64*>(dents + at);
        at += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            if (name[1] == '\0') *dot_ino = d->d_ino;
            continue;
        }
        size_t length = std::strlen(name);
        spans->push_back({static_cast<uint32_t>(names->size()), static_cast<uint32_t>(length), d->d_type, d->d_ino});
        names->append(name, length + 1);
    }
}

namespace {

/* One pass of getdents64 over fd: every name but "." and ".." is appended
 * to *names with its NUL, and a span for it to *spans; work->dot_ino gets
 * the "." entry's inode.  0, or the host errno of a failed read. */
int read_names(int fd, DirReadWork* work, std::string* names, std::vector<NameSpan>* spans) {
    work->dot_ino = 0;
    for (;;) {
        ssize_t n = getdents64(fd, work->dents, sizeof work->dents);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        dir_take_entries(work->dents, static_cast<size_t>(n), names, spans, &work->dot_ino);
    }
}

/* An 8.3 name (at most 12 bytes) as two big-endian words: comparing the
 * words compares the names byte by byte as unsigned, a prefix first. */
struct SortKey {
    uint64_t high, low;
    uint32_t index;
};

bool key_less(const SortKey& a, const SortKey& b) {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
}

uint64_t big_endian_word(const unsigned char* bytes) {
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word = (word << 8) | bytes[i];
    return word;
}

/* Sorts the entries by 8.3 name; *read_order gets where each stood. */
void sort_by_short_name(std::vector<HostEntry>* entries, std::vector<uint32_t>* read_order) {
    std::vector<SortKey> keys(entries->size()), spare;
    for (size_t i = 0; i < entries->size(); ++i) {
        unsigned char padded[16] = {};
        std::memcpy(padded, (*entries)[i].short_name, std::strlen((*entries)[i].short_name));
        keys[i] = {big_endian_word(padded), big_endian_word(padded + 8), static_cast<uint32_t>(i)};
    }
    spread_sort(&keys, key_less, &spare);  /* the 8.3 names of a directory are unique */
    std::vector<HostEntry> sorted;
    sorted.reserve(entries->size());
    read_order->resize(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
        sorted.push_back(std::move((*entries)[keys[k].index]));
        (*read_order)[k] = keys[k].index;
    }
    entries->swap(sorted);
}

/* Plain sub-directories among the names read: dot names are hidden and
 * links and mount points carry the system bit, none of which the scan's
 * mask takes.  Their indexes go to work->picked. */
void pick_subdirs(int fd, const std::string& host_dir, const MountPoints* mounts, DirReadWork* work) {
    work->picked.clear();
    for (size_t i = 0; i < work->spans.size(); ++i) {
        const NameSpan& span = work->spans[i];
        const char* name = work->all_names.data() + span.offset;
        if (name[0] == '.') continue;
        if (span.dtype == DT_UNKNOWN) {
            struct stat entry;
            if (fstatat(fd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(entry.st_mode)) continue;
        } else if (span.dtype != DT_DIR) {
            continue;
        }
        if (mounts && mounts->count(host_join(host_dir, std::string_view(name, span.length)))) continue;
        work->picked.push_back(static_cast<uint32_t>(i));
    }
}

/* The picked names with the 8.3 names the whole directory gives them,
 * sorted by those. */
void name_picked(DirReadWork* work, SubDirs* out) {
    work->views.clear();
    for (const NameSpan& span : work->spans) work->views.emplace_back(work->all_names.data() + span.offset, span.length);
    work->shorts.resize(work->picked.size());
    short_names_write_picked(work->views, work->picked, work->shorts[0].data(), sizeof work->shorts[0],
                             &work->short_names);
    for (size_t k = 0; k < work->picked.size(); ++k) {
        const NameSpan& span = work->spans[work->picked[k]];
        SubDir d;
        std::memcpy(d.short_name, work->shorts[k].data(), sizeof d.short_name);
        d.host_at = static_cast<uint32_t>(out->names.size());
        d.host_length = span.length;
        d.ino = span.ino;
        out->names.append(work->all_names, span.offset, span.length + 1);
        out->dirs.push_back(d);
    }
    std::sort(out->dirs.begin(), out->dirs.end(),
              [](const SubDir& a, const SubDir& b) { return std::strcmp(a.short_name, b.short_name) < 0; });
}

/* The entries of a listing whose names are in its store, their spans in
 * work. */
void listing_of_read(int fd, HostListing* listing, DirReadWork* work, ListingWatch* watch) {
    const std::vector<NameSpan>& spans = work->spans;
    listing->entries.resize(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        listing->entries[i].host = std::string_view(listing->names.data() + spans[i].offset, spans[i].length);
        listing->entries[i].dtype = spans[i].dtype;
        listing->entries[i].ino = spans[i].ino;
    }
    listing->inodes_listed = work->dot_ino != 0 && work->dot_ino == listing->stamp.ino;
    if (watch) watch->names_read(fd, *listing);
    std::vector<std::string_view>& names = work->views;
    names.clear();
    for (const HostEntry& e : listing->entries) names.push_back(e.host);
    if (!names.empty())
        short_names_write(names, listing->entries[0].short_name, sizeof(HostEntry), &work->short_names);
    sort_by_short_name(&listing->entries, &work->read_order);
    if (watch) watch->sorted(work->read_order);
}

/* The plain sub-directories among the names in work, into *out. */
void subdirs_of_read(int fd, const std::string& host_dir, const MountPoints* mounts, DirReadWork* work, SubDirs* out) {
    pick_subdirs(fd, host_dir, mounts, work);
    out->names.clear();
    out->dirs.clear();
    if (!work->picked.empty()) name_picked(work, out);
}

/* What vouches for the list's inode numbers: the device of the directory
 * read (st, after the read) and whether its "." entry showed its own
 * inode. */
void set_listed(const struct stat& st, uint64_t dot_ino, SubDirs* out) {
    out->dev = st.st_dev;
    out->inodes_listed = dot_ino != 0 && dot_ino == st.st_ino;
}

}  // namespace

DirHandle::DirHandle(int handle) : fd(handle) {
    ++handles_open;
}

DirHandle::~DirHandle() {
    close(fd);
    --handles_open;
}

size_t dir_handles_open() {
    return handles_open;
}

int listing_fill(int fd, HostListing* listing, DirReadWork* work, ListingWatch* watch) {
    /* The names go to the listing's store first, the views into it are
     * made at the end. */
    work->spans.clear();
    if (int failed = read_names(fd, work, &listing->names, &work->spans)) return failed;
    listing_of_read(fd, listing, work, watch);
    return 0;
}

void listing_of_names(int fd, const NamesRead& read, HostListing* listing, DirReadWork* work, ListingWatch* watch) {
    listing->names = read.names;
    work->spans = read.spans;
    work->dot_ino = read.dot_ino;
    listing_of_read(fd, listing, work, watch);
}

int subdirs_fill(int fd, const std::string& host_dir, const MountPoints* mounts, DirReadWork* work, SubDirs* out,
                 struct stat* st) {
    work->all_names.clear();
    work->spans.clear();
    if (int failed = read_names(fd, work, &work->all_names, &work->spans)) return failed;
    subdirs_of_read(fd, host_dir, mounts, work, out);
    if (fstat(fd, st) != 0) return errno;
    set_listed(*st, work->dot_ino, out);
    return 0;
}

int subdirs_fill_lazy(int fd, const std::string& host_dir, const MountPoints* mounts, const ListedDir& listed,
                      DirReadWork* work, SubDirs* out, struct stat* st, bool* st_taken) {
    work->all_names.clear();
    work->spans.clear();
    if (int failed = read_names(fd, work, &work->all_names, &work->spans)) return failed;
    subdirs_of_read(fd, host_dir, mounts, work, out);
    *st_taken = !out->dirs.empty() || (listed.known && (work->dot_ino == 0 || work->dot_ino != listed.ino));
    if (!*st_taken) {
        out->dev = 0;
        out->inodes_listed = false;
        return 0;
    }
    if (fstat(fd, st) != 0) return errno;
    set_listed(*st, work->dot_ino, out);
    return 0;
}

void subdirs_of_names(int fd, const std::string& host_dir, const MountPoints* mounts, const NamesRead& read,
                      DirReadWork* work, SubDirs* out) {
    work->all_names = read.names;
    work->spans = read.spans;
    subdirs_of_read(fd, host_dir, mounts, work, out);
    set_listed(read.st, read.dot_ino, out);
}

ListedDir listed_subdir(const SubDirs& list, const SubDir& dir) {
    return {list.dev, dir.ino, list.inodes_listed};
}

ListedDir listed_entry(const HostListing& listing, const HostEntry& entry) {
    return {listing.stamp.dev, entry.ino, listing.inodes_listed};
}

int dir_open_listed(int parent_fd, const char* name, const char* host_dir, int flags, bool through_link) {
    if (auto hook = entering_hook.load(std::memory_order_acquire)) hook(host_dir, entering_context.load());
    return openat(parent_fd, name, flags | O_DIRECTORY | O_CLOEXEC | (through_link ? 0 : O_NOFOLLOW));
}

int subdir_open_to_read(int parent_fd, const std::string& host_dir, size_t leaf_at) {
    return dir_open_listed(parent_fd, host_dir.c_str() + leaf_at, host_dir.c_str(), O_RDONLY);
}

bool dir_is_listed(const struct stat& st, const ListedDir& listed) {
    if (!S_ISDIR(st.st_mode)) return false;
    return !listed.known || st.st_dev != listed.dev || st.st_ino == listed.ino;
}

void plat_before_entering(void (*hook)(const char* host_dir, void* context), void* context) {
    entering_context = context;
    entering_hook.store(hook, std::memory_order_release);
}

int listing_lookup(const HostListing& listing, std::string_view component) {
    std::string upper = ascii_upper(component);
    auto it = std::lower_bound(listing.entries.begin(), listing.entries.end(), upper,
                               [](const HostEntry& e, const std::string& key) { return std::strcmp(e.short_name, key.c_str()) < 0; });
    if (it != listing.entries.end() && upper == it->short_name) return static_cast<int>(it - listing.entries.begin());
    for (size_t i = 0; i < listing.entries.size(); ++i)
        if (listing.entries[i].host == component) return static_cast<int>(i);
    for (size_t i = 0; i < listing.entries.size(); ++i)
        if (ascii_upper_equal(listing.entries[i].host, component)) return static_cast<int>(i);
    return -1;
}
