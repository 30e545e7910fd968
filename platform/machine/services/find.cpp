// SPDX-License-Identifier: MIT
/* Find first / find next.  find_first reads the directory once (one
 * readdir pass, stat only for what the mask needs) into a search record;
 * the find block's reserved bytes carry the search's id, record slot and
 * position, so a repeated find_next (Retry) delivers the same entry again.
 * "." and ".." come first except in a drive's root, then the entries in
 * byte order of their 8.3 names.  A finished search frees its slot; at
 * most 64 unfinished ones are kept, the oldest go first.  The tree scan's
 * mask (directories only) reads sub-directory names alone. */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>

#include "platform/machine/state/critical.h"
#include "platform/machine/dirs/dir_engine.h"
#include "platform/machine/dirs/drive_backend.h"
#include "platform/machine/services/drive_service.h"
#include "platform/disk.h"
#include "platform/machine/paths/dos_path.h"
#include "platform/error_codes.h"
#include "platform/machine/services/find.h"
#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/base/host_errors.h"
#include "platform/machine/base/kept_scratch.h"
#include "platform/machine_hooks.h"
#include "platform/machine_setup.h"
#include "platform/machine/state/machine_state.h"
#include "platform/machine/state/progress.h"
#include "platform/machine/dirs/read_ahead.h"
#include "platform/machine/base/worker_pool.h"

namespace {

/* An entry as the find delivers it, from whichever back end. */
using Found = DriveEntry;

/* An unfinished search.  The slots and their entry buffers are kept, so
 * a scan's thousands of searches allocate nothing once warm. */
struct Search {
    uint32_t id = 0;  /* 0 = free */
    uint64_t born = 0;
    std::vector<Found> entries;
};

constexpr size_t max_searches = 64;
constexpr uint8_t block_magic[4] = {'O', 'F', 'N', 'D'};
constexpr uint8_t hidden_system_volume_dir = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_VOLUME | ATTR_DIRECTORY;

struct FindState {
    Search searches[max_searches];
    uint32_t next_id = 1;
    uint64_t born = 0;
    std::vector<Found> found;  /* what find_first reads; swapped into the search it starts */
    bool found_busy = false;
    std::map<std::string, std::vector<Found>> fakes;  /* upper-case DOS dir -> entries */
};

FindState& state() {
    static FindState s;
    return s;
}

/* A DOS wildcard pattern as 8 + 3 positions; '?' matches any character
 * (and the blank padding). */
struct Template {
    char pos[11];
    bool any = false;  /* every position '?': every name matches (the tree scan's "*.*") */
};

void note_any(Template* t) {
    t->any = std::all_of(std::begin(t->pos), std::end(t->pos), [](char c) { return c == '?'; });
}

/* '*' fills the rest of its part with '?'.  Without a dot, the extension
 * part is "???" when the name part had a '*' ("*" finds everything), else
 * blank (the name must have no extension). */
Template compile(const std::string& pattern) {
    Template t;
    std::memset(t.pos, ' ', sizeof t.pos);
    size_t dot = pattern.find('.');
    std::string base = pattern.substr(0, dot);
    bool star = false;
    for (size_t i = 0; i < 8 && i < base.size(); ++i) {
        if (base[i] == '*') {
            for (size_t k = i; k < 8; ++k) t.pos[k] = '?';
            star = true;
            break;
        }
        t.pos[i] = base[i];
    }
    if (dot == std::string::npos) {
        if (star) std::memset(t.pos + 8, '?', 3);
        note_any(&t);
        return t;
    }
    std::string ext = pattern.substr(dot + 1);
    for (size_t i = 0; i < 3 && i < ext.size(); ++i) {
        if (ext[i] == '*') {
            for (size_t k = i; k < 3; ++k) t.pos[8 + k] = '?';
            break;
        }
        t.pos[8 + i] = ext[i];
    }
    note_any(&t);
    return t;
}

bool matches(const Template& t, const char* name) {
    if (t.any) return true;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
        for (int i = 0; i < 11; ++i)
            if (t.pos[i] != '?' && (i < 8 || t.pos[i] != ' ')) return false;
        return true;
    }
    char padded[11];
    std::memset(padded, ' ', sizeof padded);
    const char* dot = std::strchr(name, '.');
    size_t base_length = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
    for (size_t i = 0; i < base_length && i < 8; ++i) padded[i] = ascii_upper(name[i]);
    if (dot)
        for (size_t i = 0; i < 3 && dot[1 + i]; ++i) padded[8 + i] = ascii_upper(dot[1 + i]);
    for (int i = 0; i < 11; ++i)
        if (t.pos[i] != '?' && t.pos[i] != padded[i]) return false;
    return true;
}

/* Normal files always match; hidden, system, volume and directory entries
 * only when the mask has their bits. */
bool mask_allows(int mask, uint8_t attrib) {
    return (attrib & hidden_system_volume_dir & ~mask) == 0;
}

void pack_time(time_t when, uint16_t* wr_time, uint16_t* wr_date) {
    struct tm t;
    if (!localtime_r(&when, &t) || t.tm_year + 1900 < 1980) {
        *wr_time = 0;
        *wr_date = (1 << 5) | 1;
        return;
    }
    if (t.tm_year + 1900 > 2107) {
        *wr_time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        *wr_date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        return;
    }
    *wr_time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    *wr_date = static_cast<uint16_t>(((t.tm_year + 1900 - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

uint32_t clamp_size(off_t size) {
    return size > INT32_MAX ? static_cast<uint32_t>(INT32_MAX) : static_cast<uint32_t>(size < 0 ? 0 : size);
}

/* Times packed lately by one worker of a spread listing.  localtime_r
 * holds a lock of the whole process while it works, which the workers
 * would take turns at; files written together share their second, so
 * most entries find their time here.  Exact: a second always packs the
 * same way. */
struct PackedTimes {
    static constexpr size_t size = 64;
    struct Slot {
        time_t when;
        uint16_t wr_time, wr_date;
        bool used;
    } slots[size] = {};
};

void pack_time_kept(time_t when, PackedTimes* kept, uint16_t* wr_time, uint16_t* wr_date) {
    if (!kept) return pack_time(when, wr_time, wr_date);
    PackedTimes::Slot& slot = kept->slots[static_cast<uint64_t>(when) % PackedTimes::size];
    if (!slot.used || slot.when != when) {
        pack_time(when, &slot.wr_time, &slot.wr_date);
        slot.when = when;
        slot.used = true;
    }
    *wr_time = slot.wr_time;
    *wr_date = slot.wr_date;
}

void set_stat(Found* f, const struct stat& st, bool with_size, PackedTimes* kept = nullptr) {
    pack_time_kept(st.st_mtim.tv_sec, kept, &f->wr_time, &f->wr_date);
    f->size = with_size ? clamp_size(st.st_size) : 0;
}

/* The attribute, time and size of one entry of a host directory; false
 * when the entry is left out (mask 0x10 skips files without a stat). */
bool classify(int dir_fd, const std::string& host_dir, bool holds_mounts, const HostEntry& e, int mask, Found* f,
              PackedTimes* kept = nullptr) {
    const MachineState& m = machine_state();
    uint8_t hidden = e.host[0] == '.' ? ATTR_HIDDEN : 0;
    bool dirs_only = mask == ATTR_DIRECTORY;
    uint8_t dtype = e.dtype;
    if (dirs_only && dtype != DT_DIR && dtype != DT_UNKNOWN) return false;
    struct stat st;
    if (dtype == DT_UNKNOWN) {
        if (fstatat(dir_fd, e.host.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        dtype = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
        if (dirs_only && dtype != DT_DIR) return false;
    } else if (!dirs_only && fstatat(dir_fd, e.host.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;  /* gone since the readdir */
    }
    std::memcpy(f->name, e.short_name, sizeof f->name);
    if (dtype == DT_DIR) {
        bool mount = holds_mounts && m.mount_points.count(host_join(host_dir, e.host));
        f->attrib = static_cast<uint8_t>(ATTR_DIRECTORY | hidden | (mount ? ATTR_SYSTEM : 0));
        if (dirs_only) {  /* the tree scan reads names only: no stat, the time of 1-1-1980 */
            f->wr_time = 0;
            f->wr_date = (1 << 5) | 1;
            f->size = 0;
        } else {
            set_stat(f, st, false, kept);
        }
        return true;
    }
    if (dtype == DT_LNK) {
        struct stat target;
        if (fstatat(dir_fd, e.host.data(), &target, 0) != 0) {  /* dangling or a loop */
            f->attrib = static_cast<uint8_t>(ATTR_ARCHIVE | hidden);
            set_stat(f, st, false, kept);
            return true;
        }
        st = target;
    }
    if (S_ISDIR(st.st_mode)) {
        f->attrib = static_cast<uint8_t>(ATTR_DIRECTORY | ATTR_SYSTEM | hidden);
        set_stat(f, st, false, kept);
    } else if (S_ISREG(st.st_mode)) {
        uint8_t readonly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) ? 0 : ATTR_READONLY;
        f->attrib = static_cast<uint8_t>(ATTR_ARCHIVE | readonly | hidden);
        set_stat(f, st, true, kept);
    } else {  /* FIFO, socket, device: a system file, never opened */
        f->attrib = static_cast<uint8_t>(ATTR_ARCHIVE | ATTR_SYSTEM | hidden);
        set_stat(f, st, false, kept);
    }
    return true;
}

/* "." or "..": the time of that directory, except for the tree scan's
 * mask, which reads names only. */
void dot_entry(int dir_fd, const char* name, bool with_time, std::vector<Found>* out) {
    Found f = {};
    std::strcpy(f.name, name);
    f.attrib = ATTR_DIRECTORY;
    f.wr_date = (1 << 5) | 1;
    struct stat st;
    if (with_time && fstatat(dir_fd, name, &st, 0) == 0) set_stat(&f, st, false);
    out->push_back(f);
}

/* The system code for a directory that cannot be listed. */
int listing_failure(int host_errno, int drive) {
    return critical_for_host(host_errno, drive, HostAccess::read, true);
}

/* The tree scan's mask: directories only, read without a stat of any
 * of them and without working out 8.3 names that are not delivered. */
int read_subdirs(const DosTarget& target, DirHandleRef dir, std::vector<Found>* out) {
    int host_errno = 0;
    bool holds_mounts = holds_mount_points(machine_state().mount_parents, target.host_dir);
    const SubDirs* dirs =
        subdirs_scan(target.path.dir, target.path.key, target.host_dir, holds_mounts, target.origin, std::move(dir),
                     &host_errno);
    if (!dirs) return listing_failure(host_errno, target.path.drive);  /* a stopped wait: sys_find_first sees the stop */
    Template t = compile(target.path.last);
    Found f = {};
    f.attrib = ATTR_DIRECTORY;
    f.wr_date = (1 << 5) | 1;  /* names only: the time of 1-1-1980 */
    if (!target.path.at_root() && matches(t, ".")) {
        std::strcpy(f.name, ".");
        out->push_back(f);
        std::strcpy(f.name, "..");
        out->push_back(f);
    }
    size_t found = 0;
    for (const SubDir& d : dirs->dirs) {
        if (!matches(t, d.short_name)) continue;
        std::memcpy(f.name, d.short_name, sizeof f.name);
        out->push_back(f);
        ++found;
    }
    progress_found(found);
    return 0;
}

/* A root's tree log kept in the log directory: its one entry, as the root
 * would show it. */
void read_redirected(DosTarget& target, int mask, std::vector<Found>* out) {
    const char* name = host_at(target).name;  // NUL-terminated: the path's tail
    HostFd dir = std::move(target.log_dir);   /* the kept target holds no handle past the call */
    if (!target.exists || !dir || target.path.last.size() >= sizeof HostEntry::short_name) return;
    HostEntry e;
    e.host = name;
    std::memcpy(e.short_name, target.path.last.c_str(), target.path.last.size() + 1);
    e.dtype = DT_UNKNOWN;
    Found f;
    if (classify(dir.get(), target.host_dir, false, e, mask, &f) && mask_allows(mask, f.attrib)) out->push_back(f);
}

/* The test hook of plat_between_readdir_and_stat, called once. */
void (*between_hook)(void*) = nullptr;
void* between_context = nullptr;

void between_readdir_and_stat() {
    void (*hook)(void*) = between_hook;
    between_hook = nullptr;
    if (hook) hook(between_context);
}

/* Who notes the directories a find could not read (plat_note_unreadable). */
UnreadableNote unreadable_note = nullptr;
void* unreadable_context = nullptr;

void note_unreadable(const DosPath& pattern, int code) {
    if (!unreadable_note || code == ERR_NO_MORE_FILES) return;
    unreadable_note(pattern.dir.c_str(), code, unreadable_context);
}

/* From this many entries on, a listing's status calls are spread over the
 * worker pool.  On 15 cores the spread already gains from about 500
 * entries; this leaves room for the hand-off on a machine of two. */
constexpr size_t spread_from = 2048;
constexpr size_t spread_chunk = 256;

/* A large listing read with its entries classified on the workers: the
 * status calls start as soon as the names are read, while the caller
 * works out their 8.3 names, each entry into its own slot (in readdir
 * order); deliver() then gives them in the listing's order, as the loop of
 * read_host would.  Every entry is classified, matching the pattern or
 * not: a status call has no effect to see. */
class SpreadListing final : public ListingWatch {
public:
    SpreadListing(const std::string& host_dir, bool holds_mounts, int mask)
        : host_dir_(host_dir), holds_mounts_(holds_mounts), mask_(mask) {}
    ~SpreadListing() {
        worker_pool_finish(batch_);  /* before what the workers use goes */
        if (fd_ >= 0) close(fd_);
    }
    SpreadListing(const SpreadListing&) = delete;
    SpreadListing& operator=(const SpreadListing&) = delete;

    void names_read(int fd, const HostListing& listing) override {
        size_t count = listing.entries.size();
        if (count < spread_from) return;
        between_readdir_and_stat();
        fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);  /* the workers' own, whatever becomes of fd */
        if (fd_ < 0) return;
        entries_ = listing.entries;
        slots_.resize(count);
        kept_.assign(count, 0);
        batch_ = worker_pool_begin(count, spread_chunk, [this](size_t first, size_t last) { classify_range(first, last); });
    }
    void sorted(const std::vector<uint32_t>& read_order) override {
        if (batch_) read_order_ = read_order;
    }
    bool spread() const { return batch_ != nullptr; }

    /* The entries that match t, in the listing's order. */
    void deliver(const HostListing& listing, const Template& t, std::vector<Found>* out) {
        worker_pool_finish(batch_);
        for (size_t k = 0; k < listing.entries.size(); ++k) {
            const HostEntry& e = listing.entries[k];
            if (!matches(t, e.short_name)) continue;
            uint32_t at = read_order_[k];
            if (!kept_[at]) continue;
            Found f = slots_[at];
            std::memcpy(f.name, e.short_name, sizeof f.name);
            out->push_back(f);
        }
    }

private:
    void classify_range(size_t first, size_t last) {
        /* a handle of its own: threads sharing one contend on its count */
        int own = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int dir_fd = own >= 0 ? own : fd_;
        PackedTimes times;
        for (size_t i = first; i < last; ++i) {
            Found& f = slots_[i];
            kept_[i] = classify(dir_fd, host_dir_, holds_mounts_, entries_[i], mask_, &f, &times) &&
                       mask_allows(mask_, f.attrib);
        }
        if (own >= 0) close(own);
    }

    const std::string& host_dir_;
    bool holds_mounts_;
    int mask_;
    int fd_ = -1;
    std::vector<HostEntry> entries_;  /* in readdir order, without 8.3 names */
    std::vector<Found> slots_;
    std::vector<uint8_t> kept_;
    std::vector<uint32_t> read_order_;
    WorkerBatchRef batch_;
};

/* The entries of the host directory of target, its pattern parsed. */
int read_host(DosTarget& target, int mask, std::vector<Found>* out) {
    int code = dos_resolve_parsed(PathUse::pattern, &target, mask == ATTR_DIRECTORY ? Links::refused : Links::entered);
    /* the scan opens a directory found in a kept list itself */
    if (!code && !target.redirected && mask != ATTR_DIRECTORY) code = dos_target_open(&target);
    DirHandleRef dir = std::move(target.dir);  /* the target is kept: nothing stays open in it */
    if (code) return code;
    if (target.redirected) {
        read_redirected(target, mask, out);
        return 0;
    }
    if (mask == ATTR_DIRECTORY) return read_subdirs(target, std::move(dir), out);
    int fd = dir->fd, host_errno = 0;
    bool holds_mounts = holds_mount_points(machine_state().mount_parents, target.host_dir);
    SpreadListing spread(target.host_dir, holds_mounts, mask);
    ListingRef listing =
        listing_read(fd, target.dir_st, target.host_dir, &host_errno, worker_pool_may_spread() ? &spread : nullptr);
    if (!listing) return listing_failure(host_errno, target.path.drive);
    between_readdir_and_stat();
    Template t = compile(target.path.last);
    if (!target.path.at_root() && (mask & ATTR_DIRECTORY) && matches(t, ".")) {
        dot_entry(fd, ".", mask != ATTR_DIRECTORY, out);
        dot_entry(fd, "..", mask != ATTR_DIRECTORY, out);
    }
    if (spread.spread()) {
        spread.deliver(*listing, t, out);
        return 0;
    }
    for (const HostEntry& e : listing->entries) {
        if (!matches(t, e.short_name)) continue;
        Found f;
        if (classify(fd, target.host_dir, holds_mounts, e, mask, &f) && mask_allows(mask, f.attrib)) out->push_back(f);
    }
    return 0;
}

std::string fake_key(const char* dos_dir) {
    DosPath path;
    if (dos_parse(dos_dir, PathUse::directory, &path) == 0) return path.dir;
    std::string key = dos_dir ? dos_dir : "";
    ascii_upper_in_place(&key);
    return key;
}

/* True when the pattern's directory is a fake one (its entries in *out). */
bool read_fake(const DosPath& pattern, int mask, std::vector<Found>* out) {
    FindState& s = state();
    if (s.fakes.empty()) return false;
    auto it = s.fakes.find(pattern.dir);
    if (it == s.fakes.end()) return false;
    Template t = compile(pattern.last);
    for (const Found& f : it->second)
        if (matches(t, f.name) && mask_allows(mask, f.attrib)) out->push_back(f);
    return true;
}

}  // namespace

/* The entries of a host directory: a fake one's, else what the engine and
 * the read-ahead keep or read. */
int host_find(DosTarget& target, int mask, std::vector<Found>* out) {
    return read_fake(target.path, mask, out) ? 0 : read_host(target, mask, out);
}

/* The entries of a directory of a drive on a back end of its own: the
 * volume label first in the root (for masks with its bit), then those of
 * the back end's list that match, in its order. */
int table_find(DosTarget& target, int mask, std::vector<Found>* out) {
    const DosPath& pattern = target.path;
    const DriveBackend& backend = *drive_backend(pattern.drive);
    std::vector<DriveEntry> listed;
    int host_errno = backend.open_dir(pattern.drive, pattern.dir);
    if (!host_errno) host_errno = backend.list(pattern.drive, pattern.dir, &listed);
    if (host_errno) return listing_failure(host_errno, pattern.drive);
    Template t = compile(pattern.last);
    std::string label = pattern.at_root() ? backend.label(pattern.drive) : std::string();
    if (!label.empty() && label.size() < sizeof(Found::name) && (mask & ATTR_VOLUME)) {
        Found f = {};
        std::memcpy(f.name, label.c_str(), label.size() + 1);
        f.attrib = ATTR_VOLUME;
        if (matches(t, f.name)) out->push_back(f);
    }
    for (const DriveEntry& e : listed)
        if (matches(t, e.name) && mask_allows(mask, e.attrib)) out->push_back(e);
    return 0;
}

namespace {

void put_entry(FindBlock* block, uint32_t id, uint32_t slot, uint32_t position, const Found& f) {
    std::memset(block->reserved, 0, sizeof block->reserved);
    std::memcpy(block->reserved, block_magic, 4);
    std::memcpy(block->reserved + 4, &id, 4);
    std::memcpy(block->reserved + 8, &position, 4);
    block->reserved[12] = static_cast<uint8_t>(slot);
    block->attrib = f.attrib;
    block->wr_time = f.wr_time;
    block->wr_date = f.wr_date;
    block->size = f.size;
    std::memcpy(block->name, f.name, sizeof block->name);
}

void drop_search(Search& search) {
    search.id = 0;
    search.entries.clear();
}

/* A free slot, else the oldest search's, which ends. */
uint32_t take_slot(FindState& s) {
    uint32_t oldest = 0;
    for (uint32_t i = 0; i < max_searches; ++i) {
        if (s.searches[i].id == 0) return i;
        if (s.searches[i].born < s.searches[oldest].born) oldest = i;
    }
    drop_search(s.searches[oldest]);
    return oldest;
}

/* The injected critical error of a find call, if this call is the one. */
bool injected(int* code) {
    return critical_injected(FaultSite::find, false, code);
}

unsigned find_delay_ms = 0;

/* The end of a find in an operation the user stopped. */
int stopped_here() {
    read_ahead_cancel();  /* the scan stops here: nothing more is read for it */
    errno = ERR_INVALID_FUNCTION;  /* stopped by the user, as an Abort at the critical prompt */
    return -1;
}

}  // namespace

void plat_slow_finds(unsigned milliseconds) {
    find_delay_ms = milliseconds;
}

int sys_find_first(const char* pattern, int attr_mask, FindBlock* block) {
    int saved = errno;
    int code = 0;
    if (progress_point(pattern)) return stopped_here();
    if (find_delay_ms) {
        struct timespec wait = {static_cast<time_t>(find_delay_ms / 1000), static_cast<long>(find_delay_ms % 1000) * 1000000L};
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }
    if (injected(&code)) {
        errno = code;
        return -1;
    }
    if (!block) {
        errno = ERR_INVALID_ARGUMENT;
        return -1;
    }
    FindState& s = state();
    /* a find made from inside the critical-error handler reads into its own list */
    std::vector<Found> nested;
    bool outer = !s.found_busy;
    std::vector<Found>& found = outer ? s.found : nested;
    found.clear();
    s.found_busy = true;
    /* kept: the next find of a scan takes over the directories they share */
    static KeptScratch<DosTarget> scratch;
    ScratchLease<DosTarget> lease(scratch);
    DosTarget& target = lease.get();
    code = dos_parse(pattern, PathUse::pattern, &target.path);
    const bool parsed = code == 0;
    const bool in_scan = attr_mask == ATTR_DIRECTORY && !target.path.at_root();
    if (parsed) code = drive_service(target.path, in_scan).find(target, attr_mask, &found);
    if (outer) s.found_busy = false;
    if (code && progress_stopped()) return stopped_here();  /* while its read was waited for */
    if (code && parsed) note_unreadable(target.path, code);
    if (code == 0 && found.empty()) code = ERR_NO_MORE_FILES;
    if (code) {
        errno = code;
        return -1;
    }
    uint32_t id = s.next_id++;
    if (s.next_id == 0) s.next_id = 1;
    if (found.size() == 1) {
        put_entry(block, id, 0, 1, found[0]);
    } else {
        uint32_t slot = take_slot(s);
        Search& search = s.searches[slot];
        search.id = id;
        search.born = ++s.born;
        search.entries.swap(found);
        put_entry(block, id, slot, 1, search.entries[0]);
    }
    errno = saved;
    return 0;
}

int sys_find_next(FindBlock* block) {
    int saved = errno;
    int code = 0;
    if (progress_stopped()) {
        errno = ERR_INVALID_FUNCTION;
        return -1;
    }
    if (injected(&code)) {
        errno = code;
        return -1;
    }
    uint32_t id = 0, position = 0, slot = 0;
    FindState& s = state();
    Search* search = nullptr;
    if (block && std::memcmp(block->reserved, block_magic, 4) == 0) {
        std::memcpy(&id, block->reserved + 4, 4);
        std::memcpy(&position, block->reserved + 8, 4);
        slot = block->reserved[12];
        if (id != 0 && slot < max_searches && s.searches[slot].id == id) search = &s.searches[slot];
    }
    if (!search || position >= search->entries.size()) {
        if (search) drop_search(*search);
        errno = ERR_NO_MORE_FILES;
        return -1;
    }
    put_entry(block, id, slot, position + 1, search->entries[position]);
    if (position + 1 >= search->entries.size()) drop_search(*search);
    errno = saved;
    return 0;
}

void find_reset() {
    for (Search& search : state().searches) drop_search(search);
}

void plat_between_readdir_and_stat(void (*hook)(void* context), void* context) {
    between_hook = hook;
    between_context = context;
}

void plat_note_unreadable(UnreadableNote note, void* context) {
    unreadable_note = note;
    unreadable_context = context;
}

void plat_fake_dir(const char* dos_dir, const FakeEntry* entries, size_t count) {
    std::vector<Found> list;
    for (size_t i = 0; i < count; ++i) {
        Found f = {};
        std::strncpy(f.name, entries[i].name ? entries[i].name : "", sizeof f.name - 1);
        f.attrib = entries[i].attrib;
        f.wr_time = entries[i].wr_time;
        f.wr_date = entries[i].wr_date;
        f.size = entries[i].size;
        list.push_back(f);
    }
    state().fakes[fake_key(dos_dir)] = std::move(list);
}

void plat_fake_dirs_clear() {
    state().fakes.clear();
}
