// SPDX-License-Identifier: MIT
/* The kept directories: listings, sub-directory lists and translations,
 * with the bounds that keep them small.  Each is trusted only through its
 * DirGuard (dir_stamp.h). */
#include "platform/machine/dirs/dir_engine.h"

#include "platform/machine/state/progress.h"
#include "platform/machine/base/clock.h"
#include "platform/machine/dirs/read_ahead.h"
#include "platform/machine/dirs/slow_reads.h"
#include "platform/machine/state/machine_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace {

constexpr size_t max_listings = 1024;
constexpr size_t max_entries = 400000;
/* A scan reads a directory whole before entering its sub-directories, so
 * the lists still needed are those of the path being scanned. */
constexpr size_t max_subdir_lists = 32;
constexpr size_t max_translations = 4096;

struct KeptListing {
    ListingRef listing;
    DirGuard guard;
};

struct ListingCache {
    std::unordered_map<std::string, KeptListing> by_path;
    std::deque<std::string> order;  /* insertion order, for eviction */
    size_t entries = 0;
};

/* What guards a list: its directory's stamp and, below a drive's root,
 * its parent's. */
struct SubDirGuards {
    DirGuard own, parent;
    bool has_parent = false;
};

}  // namespace

/* One kept sub-directory list with its directory open. */
struct SubDirSlot {
    SubDirs list;
    std::string dos_dir, host_dir;
    std::string parent_dir;  /* host directory above host_dir, when the parent guards the list */
    DirHandleRef dir;        /* open while some sub-directory may still be opened from it */
    SubDirGuards guards;
    bool live = false;
    uint64_t used = 0;  /* recency; 0 once every sub-directory was resolved, so it goes first */
    size_t resolved = 0;
};

namespace {

/* One translation: the host directory, the parent it was found in and
 * the directory it led to. */
struct Translation {
    std::string host_dir;
    std::string parent;
    DirGuard guard;  /* of the parent's listing */
    DirIdentity identity;
};

/* Everything kept between calls, and the work space of the reads, so a
 * scan allocates nothing once it has seen its largest directory. */
struct DirEngine {
    ListingCache listings;
    SubDirSlot slots[max_subdir_lists];
    SubDirs scratch;  /* a list not kept */
    uint64_t last_use = 0;
    std::unordered_map<std::string, Translation> translations;
    DirReadWork read;
    /* dos_hash_of the directory of each live slot, 0 for a free one: a
     * search over these few lines instead of every slot's own */
    size_t live_hashes[max_subdir_lists] = {};
};

DirEngine& engine() {
    static DirEngine instance;
    return instance;
}

/* ---- listings ----------------------------------------------------------- */

void listing_drop(const std::string& host_dir) {
    ListingCache& c = engine().listings;
    auto it = c.by_path.find(host_dir);
    if (it == c.by_path.end()) return;
    c.entries -= it->second.listing->entries.size();
    c.by_path.erase(it);
}

void listing_keep(const std::string& host_dir, const ListingRef& listing) {
    ListingCache& c = engine().listings;
    listing_drop(host_dir);
    if (listing->entries.size() > max_entries / 4) return;  /* a huge directory is read each time */
    while (!c.order.empty() && (c.by_path.size() >= max_listings || c.entries + listing->entries.size() > max_entries)) {
        listing_drop(c.order.front());
        c.order.pop_front();
    }
    if (c.order.size() > 4 * max_listings) {  /* forget stale names of dropped listings */
        std::deque<std::string> live;
        for (const std::string& key : c.order)
            if (c.by_path.count(key)) live.push_back(key);
        c.order.swap(live);
    }
    c.by_path[host_dir] = {listing, dir_guard_taken(listing->stamp)};
    c.order.push_back(host_dir);
    c.entries += listing->entries.size();
}

/* ---- sub-directory lists -------------------------------------------------- */

/* The host directory above a host path ("/" above "/x"). */
std::string_view parent_of(std::string_view host) {
    size_t slash = host.rfind('/');
    return slash == 0 || slash == std::string_view::npos ? std::string_view("/") : host.substr(0, slash);
}

size_t slot_index(const SubDirSlot& slot) {
    return static_cast<size_t>(&slot - std::begin(engine().slots));
}

void slot_drop(SubDirSlot& slot) {
    read_ahead_release(&slot.dir);
    slot.live = false;
    slot.used = 0;
    engine().live_hashes[slot_index(slot)] = 0;
}

/* The live slot of dos_dir (hash: its dos_hash_of), else null: there is
 * at most one. */
SubDirSlot* slot_of(std::string_view dos_dir, size_t hash) {
    DirEngine& e = engine();
    for (size_t i = 0; i < max_subdir_lists; ++i)
        if (e.live_hashes[i] == hash && std::string_view(e.slots[i].dos_dir) == dos_dir) return &e.slots[i];
    return nullptr;
}

/* The guards of a list whose directory had the stamp own after the read
 * (taken in the second checked_at): that stamp and, below a drive's root,
 * its parent's (from the parent's kept list when that is where it was
 * found).  Taking them after the read is safe: a change made meanwhile
 * makes the directory too recent to keep.  False when the list may not be
 * kept. */
bool guards_taken(const DirStamp& own, int64_t checked_at, const std::string& dos_dir, const std::string& host_dir,
                  const SubDirOrigin& origin, SubDirGuards* guards) {
    if (!dir_stamp_settled(own)) return false;
    guards->own = {own, checked_at};
    guards->has_parent = false;
    if (dos_dir.size() <= 3) return true;
    const SubDirSlot* from = origin.list;
    DirStamp parent;
    if (from && from->live && parent_of(host_dir) == std::string_view(from->host_dir)) {
        parent = from->guards.own.stamp;
    } else {
        struct stat parent_st;
        if (stat(std::string(parent_of(host_dir)).c_str(), &parent_st) != 0) return false;
        parent = dir_stamp_of(parent_st);
    }
    if (!dir_stamp_settled(parent)) return false;
    guards->parent = dir_guard_taken(parent);
    guards->has_parent = true;
    return true;
}

/* A parent whose sub-directories have all been entered needs its
 * directory open no longer: a finished scan leaves nothing open that would
 * keep a drive from being unmounted. */
void release_finished_parent(const SubDirOrigin& origin) {
    if (!origin.list) return;
    SubDirSlot& parent = engine().slots[slot_index(*origin.list)];
    if (parent.used == 0) read_ahead_release(&parent.dir);
}

/* The slots are searched twice for every directory of a scan: a hash of
 * the length and the last 16 bytes tells them apart (the directories kept
 * are those of the path being scanned, which differ at their ends) for a
 * tenth of a hash of the whole text, which is compared on a match. */
size_t dos_hash_of(std::string_view dos_dir) {
    uint64_t tail[2] = {0, 0};
    size_t n = std::min(dos_dir.size(), sizeof tail);
    std::memcpy(tail, dos_dir.data() + dos_dir.size() - n, n);
    uint64_t h = tail[0] * 0x9E3779B97F4A7C15ULL ^ (tail[1] + dos_dir.size()) * 0xC2B2AE3D27D4EB4FULL;
    return static_cast<size_t>(h ^ (h >> 29)) | 1;  /* never 0, which marks a free slot */
}

/* The slot that held dos_dir's list (hash: its dos_hash_of), now dropped
 * (read afresh, the old list is stale), else null. */
SubDirSlot* slot_dropped_for(const std::string& dos_dir, size_t hash) {
    SubDirSlot* slot = slot_of(dos_dir, hash);
    if (slot) slot_drop(*slot);
    return slot;
}

/* A free slot, else the least recently used one, emptied. */
SubDirSlot* slot_taken() {
    SubDirSlot* slot = nullptr;
    for (SubDirSlot& s : engine().slots) {
        if (!s.live) {
            slot = &s;
            break;
        }
        if (!slot || s.used < slot->used) slot = &s;
    }
    slot_drop(*slot);
    return slot;
}

/* Moves the list just read into slot, with its open directory and
 * guards. */
const SubDirs* slot_filled(SubDirSlot* slot, SubDirs* list, DirHandleRef dir, const std::string& dos_dir, size_t hash,
                           const std::string& host_dir, const SubDirGuards& guards) {
    std::swap(slot->list, *list);
    slot->dos_dir = dos_dir;
    slot->host_dir = host_dir;
    slot->dir = std::move(dir);
    slot->guards = guards;
    if (guards.has_parent) slot->parent_dir.assign(parent_of(host_dir));
    slot->live = true;
    engine().live_hashes[slot_index(*slot)] = hash;
    slot->used = ++engine().last_use;
    slot->resolved = 0;
    return &slot->list;
}

/* subdirs_fill of the directory open on fd, by a reader when the drive's
 * reads may hang (slow_reads.h), waited for while the scan's stop is
 * watched: ECANCELED when the user stopped the scan meanwhile.  On a
 * drive read here, an empty list has no status taken where its "." entry
 * vouches for it (subdirs_fill_lazy; *st_taken false). */
int subdirs_read(const std::string& dos_dir, int fd, const std::string& host_dir, bool holds_mounts,
                 const ListedDir& listed, SubDirs* list, struct stat* st, bool* st_taken) {
    const MountPoints* mounts = holds_mounts ? &machine_state().mount_points : nullptr;
    if (!slow_reads_for(dos_dir))
        return subdirs_fill_lazy(fd, host_dir, mounts, listed, &engine().read, list, st, st_taken);
    *st_taken = true;
    return slow_subdirs_fill(fd, host_dir, mounts, &engine().read, list, st,
                             [&dos_dir] { return !progress_waiting(dos_dir); });
}

/* Reads dos_dir's sub-directories into list, from opened or from the
 * directory opened relative to its kept parent: 0, or the host errno.
 * Opened so, it is checked to be the directory listed once read (its
 * "." entry, or the status taken for the stamp). */
int subdirs_open_read(const std::string& dos_dir, const std::string& host_dir, bool holds_mounts,
                      const SubDirOrigin& origin, DirHandleRef opened, DirHandleRef* dir, SubDirs* list,
                      DirStamp* stamp) {
    int64_t start = clock_micros();  /* the open may wait on the disk as well */
    if (origin.parent_fd >= 0) {
        int fd = subdir_open_to_read(origin.parent_fd, host_dir, origin.leaf_at);
        if (fd < 0) return errno;
        *dir = std::make_shared<DirHandle>(fd);
    } else if (opened) {
        *dir = std::move(opened);
    } else {
        return ENOENT;
    }
    struct stat st;
    bool st_taken = true;
    ListedDir listed = origin.parent_fd >= 0 ? origin.listed : ListedDir{};
    int failed = subdirs_read(dos_dir, (*dir)->fd, host_dir, holds_mounts, listed, list, &st, &st_taken);
    read_ahead_note_read(start);
    if (failed) return failed;
    if (!st_taken) return 0;  /* an empty list, which no stamp guards */
    if (origin.parent_fd >= 0 && !dir_is_listed(st, origin.listed)) return ENOENT;
    *stamp = dir_stamp_of(st);
    return 0;
}

/* listing_fill, by a reader when host_dir's drive's reads may hang,
 * waited for while a long operation's stop is watched: ECANCELED when the
 * user stopped it meanwhile. */
int listing_read_names(int fd, const std::string& host_dir, HostListing* listing, ListingWatch* watch) {
    if (!slow_reads_for_host(host_dir)) return listing_fill(fd, listing, &engine().read, watch);
    return slow_listing_fill(fd, host_dir, listing, &engine().read, watch, [] { return !progress_waiting({}); });
}

}  // namespace

ListingRef listing_read(int fd, const struct stat& st, const std::string& host_dir, int* host_errno,
                        ListingWatch* watch) {
    auto listing = std::make_shared<HostListing>();
    listing->stamp = dir_stamp_of(st);
    if (int failed = listing_read_names(fd, host_dir, listing.get(), watch)) {
        *host_errno = failed;
        return nullptr;
    }
    if (dir_stamp_settled(listing->stamp)) listing_keep(host_dir, listing);
    else listing_drop(host_dir);
    return listing;
}

ListingRef listing_of(int fd, const struct stat& st, const std::string& host_dir, int* host_errno) {
    ListingCache& c = engine().listings;
    auto it = c.by_path.find(host_dir);
    if (it != c.by_path.end()) {
        if (dir_guard_holds_for(&it->second.guard, st)) return it->second.listing;
        listing_drop(host_dir);
    }
    return listing_read(fd, st, host_dir, host_errno);
}

ListingRef listing_cached(const std::string& host_dir, int* host_errno) {
    int fd = open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *host_errno = errno;
        if (fd >= 0) close(fd);
        return nullptr;
    }
    ListingRef listing = listing_of(fd, st, host_dir, host_errno);
    close(fd);
    return listing;
}

int subdir_open(const std::string& host_dir, const SubDirOrigin& origin, int flags, DirHandleRef* dir, struct stat* st) {
    int fd = dir_open_listed(origin.parent_fd, host_dir.c_str() + origin.leaf_at, host_dir.c_str(), flags);
    if (fd < 0) return errno;
    *dir = std::make_shared<DirHandle>(fd);
    if (fstat(fd, st) != 0) return errno;
    return dir_is_listed(*st, origin.listed) ? 0 : ENOENT;
}

const SubDirs* subdirs_scan(const std::string& dos_dir, const std::string& key, const std::string& host_dir,
                            bool holds_mounts, const SubDirOrigin& origin, DirHandleRef opened, int* host_errno) {
    DirEngine& e = engine();
    SubDirs& out = e.scratch;
    bool in_scan = read_ahead_follows(dos_dir, key);
    PreparedDir prepared;
    DirHandleRef dir;
    DirStamp stamp;
    if (in_scan && dos_dir.size() <= 3) dir_checks_restart();  /* a scan sees what changed before it */
    int64_t checked_at = dir_check_tick();
    ScanTarget target{dos_dir, host_dir, origin.parent_fd >= 0 ? origin.listed : ListedDir{}};
    if (in_scan && read_ahead_take(key, target, &prepared)) {
        std::swap(out, prepared.list);
        read_ahead_recycle(&prepared.list);
        dir = std::move(prepared.handle);
        stamp = prepared.stamp;
    } else if (progress_stopped()) {
        *host_errno = ECANCELED;  /* while it waited for a worker's read */
        return nullptr;
    } else if (int failed = subdirs_open_read(dos_dir, host_dir, holds_mounts, origin, std::move(opened), &dir, &out,
                                              &stamp)) {
        *host_errno = failed;
        return nullptr;
    }
    /* only a list with sub-directories is worth keeping */
    SubDirGuards guards;
    bool keep = !out.dirs.empty() && guards_taken(stamp, checked_at, dos_dir, host_dir, origin, &guards);
    /* Below a list not kept too, when its parent's was (or it is a drive's
     * root): a directory changed a moment ago, a home directory being
     * written, may hold settled ones by the thousand.  Not below two such
     * lists in a row: that is a tree just made, where every read ahead
     * would be thrown away. */
    bool settled_above = origin.list || dos_dir.size() <= 3;
    if (in_scan && !out.dirs.empty() && (keep || settled_above) && !prepared.children_queued)
        read_ahead_queue(key, dos_dir, host_dir, out, dir);
    release_finished_parent(origin);
    const size_t hash = dos_hash_of(dos_dir);
    SubDirSlot* slot = slot_dropped_for(dos_dir, hash);
    const SubDirs* result = &out;
    if (keep) result = slot_filled(slot ? slot : slot_taken(), &out, std::move(dir), dos_dir, hash, host_dir, guards);
    read_ahead_release(&dir);
    read_ahead_settle();
    return result;
}

bool subdirs_resolve(std::string_view parent_dos, std::string_view child, std::string* host_dir, SubDirOrigin* origin) {
    DirEngine& e = engine();
    SubDirSlot* found = slot_of(parent_dos, dos_hash_of(parent_dos));
    if (!found) return false;
    SubDirSlot& s = *found;
    if (!s.dir) return false;  /* every sub-directory entered: none is opened from it again */
    if (!dir_guard_holds(&s.guards.own, s.host_dir, true) ||
        (s.guards.has_parent && !dir_guard_holds(&s.guards.parent, s.parent_dir, true))) {
        slot_drop(s);
        return false;
    }
    const std::vector<SubDir>& dirs = s.list.dirs;
    auto it = std::lower_bound(dirs.begin(), dirs.end(), child, [](const SubDir& d, std::string_view key) {
        return std::string_view(d.short_name) < key;
    });
    if (it == dirs.end() || std::string_view(it->short_name) != child) return false;
    host_dir->assign(s.host_dir);
    if (s.host_dir != "/") host_dir->push_back('/');
    origin->leaf_at = host_dir->size();
    host_dir->append(s.list.names, it->host_at, it->host_length);
    origin->parent_fd = s.dir->fd;
    origin->list = &s;
    origin->listed = listed_subdir(s.list, *it);
    s.used = ++s.resolved >= dirs.size() ? 0 : ++e.last_use;
    return true;
}

void subdirs_forget_all() {
    for (SubDirSlot& s : engine().slots) slot_drop(s);
    read_ahead_cancel();  /* last: it also closes what the slots let go */
    slow_reads_trim();
}

bool translation_recall(const std::string& dos_dir, std::string* host_dir, DirIdentity* identity) {
    auto& kept = engine().translations;
    auto hit = kept.find(dos_dir);
    if (hit == kept.end()) return false;
    if (!dir_guard_holds(&hit->second.guard, hit->second.parent, true)) {
        kept.erase(hit);
        return false;
    }
    host_dir->assign(hit->second.host_dir);
    *identity = hit->second.identity;
    return true;
}

void translation_forget(const std::string& dos_dir) {
    engine().translations.erase(dos_dir);
}

void translation_keep(const std::string& dos_dir, const std::string& host_dir, const std::string& parent_host,
                      const HostListing& parent, const struct stat& st, bool through_link) {
    if (!dir_stamp_settled(parent.stamp)) return;  /* changing now */
    auto& kept = engine().translations;
    if (kept.size() >= max_translations) kept.clear();
    kept[dos_dir] = {host_dir, parent_host, dir_guard_taken(parent.stamp), {st.st_dev, st.st_ino, through_link}};
}

void dir_changed(const std::string& host_dir) {
    listing_drop(host_dir);
    subdirs_forget_all();
    engine().translations.clear();
}

void dir_forget_all() {
    DirEngine& e = engine();
    e.listings.by_path.clear();
    e.listings.order.clear();
    e.listings.entries = 0;
    subdirs_forget_all();
    e.translations.clear();
}
