/* Host directory listings with their 8.3 names, and the cache of them.
 * The cache holds at most a fixed number of listings and entries; the
 * oldest go first.  A listing whose directory changed within the last two
 * seconds is never trusted from the cache: coarse kernel time stamps could
 * otherwise hide a change made in the same tick. */
#include "platform/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "platform/short_names.h"

namespace {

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
    /* One pass of getdents64 over the open directory; the names go to
     * the listing's store first, the views into it are made at the end. */
    struct Span {
        size_t offset, length;
        uint8_t dtype;
    };
    std::vector<Span> spans;
    static char buffer[64 * 1024];
    for (;;) {
        ssize_t n = getdents64(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *host_errno = errno;
            close(fd);
            return nullptr;
        }
        if (n == 0) break;
        for (ssize_t at = 0; at < n;) {
            const struct dirent64* d = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            size_t length = std::strlen(name);
            spans.push_back({listing->names.size(), length, d->d_type});
            listing->names.append(name, length + 1);
        }
    }
    listing->entries.resize(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        listing->entries[i].host = std::string_view(listing->names.data() + spans[i].offset, spans[i].length);
        listing->entries[i].dtype = spans[i].dtype;
    }

    std::vector<std::string_view> names;
    names.reserve(listing->entries.size());
    for (const HostEntry& e : listing->entries) names.push_back(e.host);
    if (!names.empty()) short_names_into(names, listing->entries[0].short_name, sizeof(HostEntry));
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

void listing_forget(const std::string& host_dir) {
    cache_drop(host_dir);
}

void listing_forget_all() {
    ListingCache& c = cache();
    c.by_path.clear();
    c.order.clear();
    c.entries = 0;
}
