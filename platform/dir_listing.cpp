/* Host directory listings with their 8.3 names, and the cache of them;
 * and the tree scan's lists of sub-directories, kept with their
 * directories open.  The cache holds at most a fixed number of listings
 * and entries; the oldest go first.  A listing whose directory changed
 * within the last two seconds is never trusted from the cache: coarse
 * kernel time stamps could otherwise hide a change made in the same tick. */
#include "platform/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "platform/machine_state.h"
#include "platform/short_names.h"

namespace {

/* getdents64 lands here; one directory is read at a time. */
char dents_buffer[64 * 1024];

/* The 8.3 names' work space, for every directory read here. */
ShortNameWork short_work;

/* Where one name stands in a names store, and its directory-entry type. */
struct Span {
    uint32_t offset, length;
    uint8_t dtype;
};

/* One pass of getdents64 over fd: every name but "." and ".." is appended
 * to *names with its NUL, and a span for it to *spans.  0, or the host
 * errno of a failed read. */
int read_names(int fd, std::string* names, std::vector<Span>* spans) {
    for (;;) {
        ssize_t n = getdents64(fd, dents_buffer, sizeof dents_buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (ssize_t at = 0; at < n;) {
            const struct dirent64* d = reinterpret_cast<const struct dirent64*>(dents_buffer + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            size_t length = std::strlen(name);
            spans->push_back({static_cast<uint32_t>(names->size()), static_cast<uint32_t>(length), d->d_type});
            names->append(name, length + 1);
        }
    }
}

constexpr size_t max_listings = 1024;
constexpr size_t max_entries = 400000;

int64_t coarse_seconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return now.tv_sec;
}

struct Cached {
    ListingRef listing;
    int64_t checked_at;  /* coarse monotonic seconds of the last stamp check */
};

struct ListingCache {
    std::unordered_map<std::string, Cached> by_path;
    std::deque<std::string> order;  /* insertion order, for eviction */
    size_t entries = 0;
};

ListingCache& cache() {
    static ListingCache instance;
    return instance;
}

void cache_drop(const std::string& host_dir) {
    ListingCache& c = cache();
    auto it = c.by_path.find(host_dir);
    if (it == c.by_path.end()) return;
    c.entries -= it->second.listing->entries.size();
    c.by_path.erase(it);
}

void cache_store(const std::string& host_dir, const ListingRef& listing) {
    ListingCache& c = cache();
    cache_drop(host_dir);
    if (listing->entries.size() > max_entries / 4) return;  /* a huge directory is read each time */
    while (!c.order.empty() && (c.by_path.size() >= max_listings || c.entries + listing->entries.size() > max_entries)) {
        cache_drop(c.order.front());
        c.order.pop_front();
    }
    if (c.order.size() > 4 * max_listings) {  /* forget stale names of dropped listings */
        std::deque<std::string> live;
        for (const std::string& key : c.order)
            if (c.by_path.count(key)) live.push_back(key);
        c.order.swap(live);
    }
    c.by_path[host_dir] = {listing, coarse_seconds()};
    c.order.push_back(host_dir);
    c.entries += listing->entries.size();
}

bool stamp_matches(const HostListing& listing, const struct stat& st) {
    return listing.dev == st.st_dev && listing.ino == st.st_ino && listing.mtime_sec == st.st_mtim.tv_sec &&
           listing.mtime_nsec == st.st_mtim.tv_nsec && listing.ctime_sec == st.st_ctim.tv_sec &&
           listing.ctime_nsec == st.st_ctim.tv_nsec;
}

bool recently_changed(const struct stat& st) {
    time_t grain = time(nullptr) - 2;
    return st.st_mtim.tv_sec >= grain || st.st_ctim.tv_sec >= grain;
}

bool upper_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

/* An 8.3 name (at most 12 bytes) as two big-endian words: comparing the
 * words compares the names byte by byte as unsigned, a prefix first. */
struct SortKey {
    uint64_t high, low;
    uint32_t index;
};

uint64_t big_endian_word(const unsigned char* bytes) {
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word = (word << 8) | bytes[i];
    return word;
}

void sort_by_short_name(std::vector<HostEntry>* entries) {
    std::vector<SortKey> keys(entries->size());
    for (size_t i = 0; i < entries->size(); ++i) {
        unsigned char padded[16] = {};
        std::memcpy(padded, (*entries)[i].short_name, std::strlen((*entries)[i].short_name));
        keys[i] = {big_endian_word(padded), big_endian_word(padded + 8), static_cast<uint32_t>(i)};
    }
    std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
        return a.high != b.high ? a.high < b.high : a.low < b.low;
    });
    std::vector<HostEntry> sorted;
    sorted.reserve(entries->size());
    for (const SortKey& k : keys) sorted.push_back(std::move((*entries)[k.index]));
    entries->swap(sorted);
}

}  // namespace

ListingRef listing_read(const std::string& host_dir, int* fd_out, int* host_errno) {
    int fd = open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *host_errno = errno;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *host_errno = errno;
        close(fd);
        return nullptr;
    }
    auto listing = std::make_shared<HostListing>();
    listing->dev = st.st_dev;
    listing->ino = st.st_ino;
    listing->mtime_sec = st.st_mtim.tv_sec;
    listing->mtime_nsec = st.st_mtim.tv_nsec;
    listing->ctime_sec = st.st_ctim.tv_sec;
    listing->ctime_nsec = st.st_ctim.tv_nsec;
    /* The names go to the listing's store first, the views into it are
     * made at the end. */
    std::vector<Span> spans;
    if (int failed = read_names(fd, &listing->names, &spans)) {
        *host_errno = failed;
        close(fd);
        return nullptr;
    }
    listing->entries.resize(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        listing->entries[i].host = std::string_view(listing->names.data() + spans[i].offset, spans[i].length);
        listing->entries[i].dtype = spans[i].dtype;
    }

    std::vector<std::string_view> names;
    names.reserve(listing->entries.size());
    for (const HostEntry& e : listing->entries) names.push_back(e.host);
    if (!names.empty()) short_names_write(names, listing->entries[0].short_name, sizeof(HostEntry), &short_work);
    sort_by_short_name(&listing->entries);

    if (!recently_changed(st)) cache_store(host_dir, listing);
    else cache_drop(host_dir);
    if (fd_out) *fd_out = fd;
    else close(fd);
    return listing;
}

ListingRef listing_cached(const std::string& host_dir, int* host_errno, bool burst) {
    ListingCache& c = cache();
    auto it = c.by_path.find(host_dir);
    if (it != c.by_path.end()) {
        /* checked within this second: a burst of translations (a tree
         * scan) costs no stat per ancestor */
        int64_t now = coarse_seconds();
        if (burst && it->second.checked_at == now) return it->second.listing;
        struct stat st;
        if (stat(host_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && stamp_matches(*it->second.listing, st) &&
            !recently_changed(st)) {
            it->second.checked_at = now;
            return it->second.listing;
        }
        cache_drop(host_dir);
    }
    return listing_read(host_dir, nullptr, host_errno);
}

int listing_lookup(const HostListing& listing, const std::string& component) {
    std::string upper = component;
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    auto it = std::lower_bound(listing.entries.begin(), listing.entries.end(), upper,
                               [](const HostEntry& e, const std::string& key) { return std::strcmp(e.short_name, key.c_str()) < 0; });
    if (it != listing.entries.end() && upper == it->short_name) return static_cast<int>(it - listing.entries.begin());
    for (size_t i = 0; i < listing.entries.size(); ++i)
        if (listing.entries[i].host == component) return static_cast<int>(i);
    for (size_t i = 0; i < listing.entries.size(); ++i)
        if (upper_equal(listing.entries[i].host, component)) return static_cast<int>(i);
    return -1;
}

namespace {

struct Stamp {
    uint64_t dev = 0, ino = 0;
    int64_t mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
};

Stamp stamp_of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

bool stamp_same(const Stamp& a, const Stamp& b) {
    return a.dev == b.dev && a.ino == b.ino && a.mtime_sec == b.mtime_sec && a.mtime_nsec == b.mtime_nsec &&
           a.ctime_sec == b.ctime_sec && a.ctime_nsec == b.ctime_nsec;
}

bool stamp_recent(const Stamp& s) {
    time_t grain = time(nullptr) - 2;
    return s.mtime_sec >= grain || s.ctime_sec >= grain;
}

/* The host directory above a host path ("/" above "/x"). */
std::string_view parent_of(std::string_view host) {
    size_t slash = host.rfind('/');
    return slash == 0 || slash == std::string_view::npos ? std::string_view("/") : host.substr(0, slash);
}

/* One remembered sub-directory list with its directory open. */
struct SubDirSlot {
    SubDirs list;
    std::string dos_dir, host_dir;
    int fd = -1;
    Stamp own, parent;
    bool has_parent = false;
    bool live = false;
    int64_t checked_at = 0;
    uint64_t used = 0;  /* recency; 0 once every sub-directory was resolved, so it goes first */
    size_t resolved = 0;
};

/* A scan reads a directory whole before entering its sub-directories, so
 * the lists still needed are those of the path being scanned. */
constexpr size_t max_subdir_lists = 32;

/* Everything kept between reads, so a scan allocates nothing once it has
 * seen its largest directory. */
struct SubDirCache {
    SubDirSlot slots[max_subdir_lists];
    SubDirs scratch;
    uint64_t clock = 0;
    std::string all_names;
    std::vector<Span> spans;
    std::vector<std::string_view> views;
    std::vector<uint32_t> picked;
    std::vector<std::array<char, 13>> shorts;
};

SubDirCache& subdir_cache() {
    static SubDirCache instance;
    return instance;
}

void slot_drop(SubDirSlot& slot) {
    if (slot.fd >= 0) close(slot.fd);
    slot.fd = -1;
    slot.live = false;
    slot.used = 0;
}

bool stamp_current(const std::string& path, const Stamp& expected) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && stamp_same(stamp_of(st), expected) && !stamp_recent(expected);
}

}  // namespace

const SubDirs* subdirs_read(int fd, const std::string& dos_dir, const std::string& host_dir, bool holds_mounts,
                            const SubDirOrigin& origin, int* host_errno) {
    SubDirCache& c = subdir_cache();
    c.all_names.clear();
    c.spans.clear();
    if (int failed = read_names(fd, &c.all_names, &c.spans)) {
        *host_errno = failed;
        close(fd);
        return nullptr;
    }

    /* Plain sub-directories: dot names are hidden and links and mount
     * points carry the system bit, none of which the scan's mask takes. */
    const MachineState& m = machine_state();
    c.picked.clear();
    for (size_t i = 0; i < c.spans.size(); ++i) {
        const Span& span = c.spans[i];
        const char* name = c.all_names.data() + span.offset;
        if (name[0] == '.') continue;
        if (span.dtype == DT_UNKNOWN) {
            struct stat entry;
            if (fstatat(fd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(entry.st_mode)) continue;
        } else if (span.dtype != DT_DIR) {
            continue;
        }
        if (holds_mounts && m.mount_points.count(host_join(host_dir, std::string_view(name, span.length)))) continue;
        c.picked.push_back(static_cast<uint32_t>(i));
    }
    SubDirs& out = c.scratch;
    out.names.clear();
    out.dirs.clear();
    if (!c.picked.empty()) {
        c.views.clear();
        for (const Span& span : c.spans) c.views.emplace_back(c.all_names.data() + span.offset, span.length);
        c.shorts.resize(c.picked.size());
        short_names_write_picked(c.views, c.picked, c.shorts[0].data(), sizeof c.shorts[0], &short_work);
        for (size_t k = 0; k < c.picked.size(); ++k) {
            const Span& span = c.spans[c.picked[k]];
            SubDir d;
            std::memcpy(d.short_name, c.shorts[k].data(), sizeof d.short_name);
            d.host_at = static_cast<uint32_t>(out.names.size());
            d.host_length = span.length;
            out.names.append(c.all_names, span.offset, span.length + 1);
            out.dirs.push_back(d);
        }
        std::sort(out.dirs.begin(), out.dirs.end(),
                  [](const SubDir& a, const SubDir& b) { return std::strcmp(a.short_name, b.short_name) < 0; });
    }

    /* Only a list with sub-directories is worth keeping, so only then are
     * the stamps taken.  Taking them after the read is safe: a change made
     * meanwhile makes the directory too recent to keep. */
    Stamp own, parent;
    bool has_parent = false;
    bool keep = !out.dirs.empty();
    struct stat st;
    if (keep && fstat(fd, &st) == 0) {
        own = stamp_of(st);
        keep = !stamp_recent(own);
    } else {
        keep = false;
    }
    if (keep && dos_dir.size() > 3) {  /* below a drive's root the parent's stamp guards the name */
        if (origin.list >= 0 && c.slots[origin.list].live &&
            parent_of(host_dir) == std::string_view(c.slots[origin.list].host_dir)) {
            parent = c.slots[origin.list].own;
            has_parent = true;
        } else {
            struct stat parent_st;
            has_parent = stat(std::string(parent_of(host_dir)).c_str(), &parent_st) == 0;
            if (has_parent) parent = stamp_of(parent_st);
        }
        keep = has_parent && !stamp_recent(parent);
    }
    /* A parent whose sub-directories have all been entered needs its
     * directory open no longer: a finished scan leaves nothing open that
     * would keep a drive from being unmounted. */
    if (origin.list >= 0 && c.slots[origin.list].used == 0 && c.slots[origin.list].fd >= 0) {
        close(c.slots[origin.list].fd);
        c.slots[origin.list].fd = -1;
    }

    SubDirSlot* slot = nullptr;
    for (SubDirSlot& s : c.slots) {
        if (s.live && s.dos_dir == dos_dir) {
            slot_drop(s);  /* read afresh: the old list is stale */
            slot = &s;
        }
    }
    if (!keep) {
        close(fd);
        return &out;
    }
    if (!slot) {
        for (SubDirSlot& s : c.slots) {
            if (!s.live) {
                slot = &s;
                break;
            }
            if (!slot || s.used < slot->used) slot = &s;
        }
        slot_drop(*slot);
    }
    std::swap(slot->list.names, out.names);
    std::swap(slot->list.dirs, out.dirs);
    slot->dos_dir = dos_dir;
    slot->host_dir = host_dir;
    slot->fd = fd;
    slot->own = own;
    slot->parent = parent;
    slot->has_parent = has_parent;
    slot->live = true;
    slot->checked_at = coarse_seconds();
    slot->used = ++c.clock;
    slot->resolved = 0;
    return &slot->list;
}

bool subdirs_resolve(std::string_view parent_dos, std::string_view child, std::string* host_dir, SubDirOrigin* origin) {
    SubDirCache& c = subdir_cache();
    for (size_t index = 0; index < max_subdir_lists; ++index) {
        SubDirSlot& s = c.slots[index];
        if (!s.live || std::string_view(s.dos_dir) != parent_dos) continue;
        int64_t now = coarse_seconds();
        if (s.checked_at != now) {
            if (!stamp_current(s.host_dir, s.own) ||
                (s.has_parent && !stamp_current(std::string(parent_of(s.host_dir)), s.parent))) {
                slot_drop(s);
                return false;
            }
            s.checked_at = now;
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
        origin->parent_fd = s.fd;
        origin->list = static_cast<int>(index);
        s.used = ++s.resolved >= dirs.size() ? 0 : ++c.clock;
        return true;
    }
    return false;
}

void subdirs_forget_all() {
    for (SubDirSlot& s : subdir_cache().slots) slot_drop(s);
}

namespace {

uint64_t forget_generation = 0;

}  // namespace

uint64_t listing_generation() {
    return forget_generation;
}

void listing_forget(const std::string& host_dir) {
    cache_drop(host_dir);
    /* A name made or removed in host_dir can move the aliases of its
     * sub-directories, and with them every DOS path below: the lists
     * keyed by DOS path all go (a change through the services is rare). */
    subdirs_forget_all();
    ++forget_generation;
}

void listing_forget_all() {
    ListingCache& c = cache();
    c.by_path.clear();
    c.order.clear();
    c.entries = 0;
    subdirs_forget_all();
    ++forget_generation;
}
