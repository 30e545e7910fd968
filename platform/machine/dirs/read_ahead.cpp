// SPDX-License-Identifier: MIT
#include "platform/machine/dirs/read_ahead.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/machine/state/machine_state.h"
#include "platform/machine/state/progress.h"
#include "platform/machine/dirs/slow_reads.h"
#include "platform/machine/base/clock.h"
#include "platform/machine/base/worker_pool.h"

namespace {

enum class ItemState : uint8_t { queued, reading, ready, failed };

struct Item {
    std::string key, dos_dir, host_dir;
    size_t leaf_at = 0;     /* the host name starts here in host_dir */
    ListedDir listed;       /* the directory its parent's list showed */
    DirHandleRef parent;    /* to open it from; let go once it is opened */
    /* Changed under the lock; the scan may look without it while it
     * waits for a read. */
    std::atomic<ItemState> state{ItemState::queued};
    /* No longer wanted; its worker lets it go.  Set under the lock; read
     * without it by the worker, to stop a subtree early. */
    std::atomic<bool> dropped{false};
    SubDirs list;
    DirStamp stamp;
    DirHandleRef handle;    /* kept open until the scan takes it: its sub-directories are checked through it */
    bool children_queued = false;
    size_t bytes = 0;
};
using ItemRef = std::shared_ptr<Item>;
using ItemNode = std::map<std::string, ItemRef>::node_type;

struct ReadAhead {
    std::mutex lock;
    std::condition_variable changed;  /* an item read, or the last reader done */
    std::map<std::string, ItemRef> items;   /* by key: every item, in visit order */
    std::map<std::string, Item*> queued;    /* by key: the ones not yet taken by a worker */
    /* Of every item, those the scan has taken over (TakenAhead) too;
     * changed under the lock, except as the scan uses up what it took. */
    std::atomic<size_t> bytes{0};
    std::atomic<size_t> ahead{0};  /* items being read or read */
    size_t reading = 0;
    /* worker tasks posted and not yet returned; changed under the lock,
     * read without it by the scan to see whether any stopped */
    std::atomic<int> tasks{0};
    size_t handle_limit = 0;  /* max_handles() as last found; 0: to be found */
    int waiting = 0;       /* callers waiting on changed */
    size_t closing = 0;    /* handles handed to a worker to close, not closed yet */
};

/* Never destroyed: a worker may still run while static destructors do. */
ReadAhead& state() {
    static ReadAhead* instance = new ReadAhead;
    return *instance;
}

struct Garbage {
    std::vector<ItemNode> items;
    std::vector<SubDirs> lists;
    std::vector<DirHandleRef> handles;
    size_t size() const { return items.size() + lists.size() + handles.size(); }
};

/* Read items the scan has taken over in a batch, so that it takes the
 * lock about once for every batch_size directories rather than for each:
 * the scan's thread only. */
struct TakenAhead {
    std::deque<ItemNode> items;  /* in key order: the scan takes them front first */
    /* What the scan used up and has not yet taken off the totals: the
     * workers change them too, and the scan taking one off for every
     * directory made them bounce between cores.  Until it does, the
     * workers see a little less room than there is. */
    size_t ahead_owed = 0, bytes_owed = 0;
    /* What the scan is done with, freed and closed on a worker in one go:
     * the scan's thread has better things to do than free thousands of
     * small blocks and close thousands of directories. */
    Garbage used;
};
constexpr size_t batch_size = 256;

TakenAhead& taken() {
    static TakenAhead* instance = new TakenAhead;
    return *instance;
}

/* Handles the read-ahead may keep open, all holders counted: a quarter
 * of what the process may open, at most max_dirs, so the scan and the
 * rest of the machine always have plenty. */
size_t max_handles() {
    struct rlimit r;
    rlim_t open_max = getrlimit(RLIMIT_NOFILE, &r) == 0 ? r.rlim_cur : 1024;
    return static_cast<size_t>(std::clamp<rlim_t>(open_max / 4, 16, read_ahead_max_dirs));
}

/* A pause in a loop that waits for another core. */
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

/* One level of a key: an 8.3 name (at most 12 bytes), padded with NULs,
 * which sort before every character, so that "A" comes before "AB". */
constexpr size_t key_level = read_ahead_key_level;

void append_level(std::string* key, std::string_view short_name) {
    short_name = short_name.substr(0, key_level);
    key->append(short_name);
    key->append(key_level - short_name.size(), '\0');
}

size_t bytes_of(const Item& item) {
    return sizeof(Item) + item.key.capacity() + item.dos_dir.capacity() + item.host_dir.capacity() +
           item.list.names.capacity() + item.list.dirs.capacity() * sizeof(SubDir);
}

/* ---- with the lock held ------------------------------------------------- */

/* Takes an item out, returning its node for the caller to free (its
 * parent's handle goes now: what is kept to be freed later holds none). */
std::map<std::string, ItemRef>::node_type drop_node(ReadAhead& r, std::map<std::string, ItemRef>::iterator it) {
    Item& item = *it->second;
    item.dropped = true;
    item.parent.reset();
    item.handle.reset();
    if (item.state == ItemState::queued) r.queued.erase(item.key);
    if (item.state != ItemState::queued) --r.ahead;
    r.bytes -= item.bytes;
    return r.items.extract(it);
}

void drop(ReadAhead& r, std::map<std::string, ItemRef>::iterator it) {
    drop_node(r, it);
}

bool has_prefix(const std::string& key, const std::string& prefix) {
    return key.size() >= prefix.size() && key.compare(0, prefix.size(), prefix) == 0;
}

/* Every item strictly below key (its descendants). */
void drop_below(ReadAhead& r, const std::string& key) {
    auto it = r.items.upper_bound(key);
    while (it != r.items.end() && has_prefix(it->first, key)) drop(r, it++);
}

/* Room to read one more (a worker goes on), or, with slack, room enough to
 * start workers again: waking a worker for every directory the scan takes
 * would cost more than the read. */
bool room_to_read(ReadAhead& r, size_t slack = 0) {
    if (r.handle_limit == 0) r.handle_limit = max_handles();  /* a system call: not for every read */
    return !r.queued.empty() && r.ahead + slack < read_ahead_max_dirs &&
           r.bytes + slack * 1024 < read_ahead_max_bytes && dir_handles_open() + slack / 16 < r.handle_limit;
}

/* Workers reading ahead at once while the reads come from memory: more
 * than this only contend for the kernel's locks and the queue (C: = /,
 * 466,000 directories: 5.1 s with 8, 6.4 s with 14).  The large listings
 * still use every worker, and so do reads that wait on the disk
 * (readers_wanted). */
constexpr int max_readers = 8;

/* Whether the pool has workers to free and close what the scan is done
 * with. */
bool has_workers() {
    return worker_pool_size() >= 2;
}

/* The reads of late, the workers' and the scan's own, in microseconds: a
 * running average that tells reads from memory from reads that wait on
 * the disk.  Updated without a lock: an update lost now and then only
 * blurs it. */
std::atomic<uint32_t> read_micros{0};

void note_read(int64_t start) {
    uint32_t sample = static_cast<uint32_t>(std::clamp<int64_t>(clock_micros() - start, 0, 100000));
    uint32_t average = read_micros.load(std::memory_order_relaxed);
    read_micros.store(average - average / 16 + sample / 16, std::memory_order_relaxed);
}

/* Average read time past which the reads wait on the disk: from memory a
 * read takes about 20 to 40 microseconds with eight workers, from the
 * disk 120 and more. */
constexpr uint32_t disk_read_micros = 80;

/* Workers reading ahead at once, at most; 0: the scan reads by itself.
 * While the reads wait on the disk, every thread of the pool, more than
 * the cores: more requests in flight make a cold scan faster (big tree
 * cold, 13 cores: 0.35 s against 0.46 s with 8 readers; huge: 3.2 against
 * 3.8-4.2 s; pinned to 2 cores: 0.43 s with 15 against 2.2 s on one).
 * From memory, one worker a core, at most max_readers, and none with a
 * single worker, which reads a directory more slowly than the scan would
 * (big tree, 2 cores: 0.34 s with one worker reading ahead against 0.24 s
 * without; with two, 0.21 s on 3 cores against 0.26 s). */
int readers_wanted() {
    if (read_micros.load(std::memory_order_relaxed) > disk_read_micros) return worker_pool_threads() - 1;
    int cores = worker_pool_size() - 1;
    return cores >= 2 ? std::min(cores, max_readers) : 0;
}

/* Worker tasks wanted now, counted as posted; the caller posts them once
 * the lock is let go (a post takes the pool's lock). */
int tasks_to_post(ReadAhead& r) {
    size_t slack = r.tasks > 0 ? 0 : read_ahead_max_dirs / 4;
    int readers = readers_wanted();
    int wanted = room_to_read(r, slack) ? std::min<int>(readers, static_cast<int>(r.queued.size())) : 0;
    int more = std::max(0, wanted - r.tasks);
    r.tasks += more;
    return more;
}

/* The sub-directories of one directory as items to queue, made off the
 * lock; merged into the read-ahead with the lock held. */
struct Children {
    std::string key;
    std::map<std::string, ItemRef> items;
    std::map<std::string, Item*> queued;
    size_t bytes = 0;
};

/* One directory's share of the bound: the sub-directories past it are read
 * by the scan itself. */
constexpr size_t children_max_bytes = read_ahead_max_bytes / 4;

/* Adds the sub-directories in list of the directory at key to *out, as
 * queued items, and returns how many. */
size_t children_make(const std::string& key, const std::string& dos_dir, const std::string& host_dir,
                     const SubDirs& list, const DirHandleRef& handle, Children* out) {
    out->key = key;
    size_t made = 0, bytes = 0;
    std::string dos_prefix = dos_dir.size() <= 3 ? dos_dir : dos_dir + '\\';
    std::string host_prefix = host_dir == "/" ? host_dir : host_dir + '/';
    for (uint32_t i = 0; i < list.dirs.size() && bytes < children_max_bytes; ++i) {
        const SubDir& d = list.dirs[i];
        /* the scan's pattern for it (DIR\*.*) must fit a path */
        if (dos_prefix.size() + std::strlen(d.short_name) + 4 > max_dos_path) continue;
        auto item = std::make_shared<Item>();
        item->key = key;
        append_level(&item->key, d.short_name);
        item->dos_dir = dos_prefix + d.short_name;
        item->host_dir.reserve(host_prefix.size() + d.host_length);
        item->host_dir = host_prefix;
        item->leaf_at = host_prefix.size();
        item->host_dir.append(list.names, d.host_at, d.host_length);
        item->listed = listed_subdir(list, d);
        item->parent = handle;
        item->bytes = bytes_of(*item);
        bytes += item->bytes;
        out->queued.emplace_hint(out->queued.end(), item->key, item.get());
        out->items.emplace_hint(out->items.end(), item->key, std::move(item));
        ++made;
    }
    out->bytes += bytes;
    return made;
}

/* Queues what children holds.  What was queued below the parent under a
 * name its list no longer has goes; an item already queued under the same
 * name stays when it still leads to the same host directory, listed with
 * the same inode, else it goes with everything below it.  The new nodes move over. */
void children_merge(ReadAhead& r, Children& children) {
    const size_t child_size = children.key.size() + key_level;
    for (auto it = r.items.upper_bound(children.key); it != r.items.end() && has_prefix(it->first, children.key);) {
        if (children.items.count(it->first.substr(0, child_size)) == 0) drop(r, it++);
        else ++it;
    }
    for (auto it = children.items.begin(); it != children.items.end();) {
        auto at = r.items.find(it->first);
        if (at == r.items.end()) {
            ++it;
            continue;
        }
        if (at->second->host_dir == it->second->host_dir && at->second->listed.ino == it->second->listed.ino) {
            children.bytes -= it->second->bytes;
            children.queued.erase(it->first);
            it = children.items.erase(it);
            continue;
        }
        drop_below(r, at->first);
        drop(r, at);
        ++it;
    }
    r.bytes += children.bytes;
    r.items.merge(children.items);
    r.queued.merge(children.queued);
}

/* ---- the workers -------------------------------------------------------- */

std::atomic<unsigned long> reads_done{0};

struct ReadWork {
    DirReadWork read;
};

DirReadWork& worker_read_work() {
    thread_local std::unique_ptr<ReadWork> work(new ReadWork);
    return work->read;
}

void post_tasks(int count);

/* What a worker read of one item, off the lock. */
struct ReadResult {
    SubDirs list;
    DirStamp stamp;
    DirHandleRef handle;
};

/* subdirs_fill of item open on fd; by a reader when its drive's reads may
 * hang (slow_reads.h), given up once given_up is set or the pool stops. */
int read_listed(const Item& item, int fd, bool holds_mounts, const std::atomic<bool>& given_up, SubDirs* list,
                struct stat* st) {
    DirReadWork* work = &worker_read_work();
    if (!slow_reads_for(item.dos_dir)) return subdirs_fill(fd, item.host_dir, holds_mounts, work, list, st);
    return slow_subdirs_fill(fd, item.host_dir, holds_mounts, work, list, st, [&given_up] {
        return !given_up.load(std::memory_order_relaxed) && !worker_pool_stopping();
    });
}

/* The same read the scan makes; false when it failed, was given up
 * (given_up set) or the directory is changing now (the scan reads it itself
 * when it gets there). */
bool read_item(const Item& item, DirHandleRef parent, const std::atomic<bool>& given_up, ReadResult* out) {
    ++reads_done;
    struct Noted {
        int64_t start = clock_micros();
        ~Noted() { note_read(start); }
    } noted;
    int fd = dir_open_listed(parent->fd, item.host_dir.c_str() + item.leaf_at, item.host_dir.c_str(), O_RDONLY);
    parent.reset();
    if (fd < 0) return false;
    out->handle = std::make_shared<DirHandle>(fd);
    bool holds_mounts = machine_state().mount_parents.count(item.host_dir) != 0;
    struct stat st;
    if (read_listed(item, fd, holds_mounts, given_up, &out->list, &st) != 0 || !dir_is_listed(st, item.listed))
        return false;
    out->stamp = dir_stamp_of(st);
    return dir_stamp_settled(out->stamp);
}

/* How many directories a worker reads from one queued directory down,
 * depth-first, before it hands them over together under one lock. */
constexpr int subtree_reads = 32;

/* Marks item read (or failed) and moves what the read gave into it. */
void keep_read(Item& item, bool ok, ReadResult* result) {
    item.state = ok ? ItemState::ready : ItemState::failed;
    if (!ok) return;
    item.list = std::move(result->list);
    item.stamp = result->stamp;
    item.handle = std::move(result->handle);
    item.children_queued = true;
}

/* Counts item's bytes in total anew, now that it holds its list. */
template <class Total>
void recount(Item& item, Total& total) {
    total -= item.bytes;
    item.bytes = bytes_of(item);
    total += item.bytes;
}

/* Reads item off the lock and keeps the result in it (an item no one
 * else sees yet); its sub-directories go to found and, first one on top,
 * to pending.  given_up: set when the read is no longer wanted. */
void read_into(Item& item, DirHandleRef parent, const std::atomic<bool>& given_up, Children* found,
               std::vector<ItemRef>* pending) {
    ReadResult result;
    bool ok = read_item(item, std::move(parent), given_up, &result);
    DirHandleRef handle = result.handle;
    keep_read(item, ok, &result);
    if (!ok) return;
    if (children_make(item.key, item.dos_dir, item.host_dir, item.list, handle, found) == 0) return;
    /* just read, so everything found below it is a child of its own */
    size_t first = pending->size();
    for (auto at = found->items.upper_bound(item.key); at != found->items.end() && has_prefix(at->first, item.key); ++at)
        pending->push_back(at->second);
    std::reverse(pending->begin() + static_cast<long>(first), pending->end());
}

/* How many queued directories a worker takes at once: most directories
 * have no sub-directory, so a subtree alone would often be one read. */
constexpr size_t claim_count = 8;

/* Directories a worker takes at once from the queue, and reads below them
 * before it hands them over: on a drive whose reads may hang, one and
 * none, so that one read that hangs holds back no other. */
size_t claims_wanted(const ReadAhead& r) {
    return slow_reads_for(r.queued.begin()->second->dos_dir) ? 1 : claim_count;
}
size_t subtree_budget(size_t claims, size_t wanted) {
    return wanted == 1 || claims >= subtree_reads ? 0 : subtree_reads - claims;
}

/* One queued directory a worker took, and what its read gave. */
struct Claim {
    ItemRef item;
    DirHandleRef parent;
    ReadResult result;
    bool ok = false;
};

void work() {
    ReadAhead& r = state();
    std::vector<Claim> claims;
    std::unique_lock<std::mutex> hold(r.lock);
    while (room_to_read(r) && !worker_pool_stopping()) {
        /* the earliest queued ones in the scan's order */
        claims.clear();
        size_t wanted = claims_wanted(r);
        while (claims.size() < wanted && !r.queued.empty()) {
            Claim c;
            c.item = r.items.at(r.queued.begin()->first);
            r.queued.erase(r.queued.begin());
            c.item->state = ItemState::reading;
            c.parent = std::move(c.item->parent);
            ++r.reading;
            ++r.ahead;
            claims.push_back(std::move(c));
        }
        hold.unlock();

        /* Those first, then their first descendants, depth-first like the
         * scan, within the budget. */
        Children found;
        for (Claim& c : claims) {
            c.ok = read_item(*c.item, std::move(c.parent), c.item->dropped, &c.result);
            c.parent.reset();
            if (c.ok)
                children_make(c.item->key, c.item->dos_dir, c.item->host_dir, c.result.list, c.result.handle, &found);
        }
        std::vector<ItemRef> pending;
        for (auto at = found.items.rbegin(); at != found.items.rend(); ++at) pending.push_back(at->second);
        size_t read = 0;
        for (size_t budget = subtree_budget(claims.size(), wanted);
             budget > 0 && !pending.empty() && !worker_pool_stopping() &&
             !claims.front().item->dropped.load(std::memory_order_relaxed);
             --budget) {
            ItemRef next = std::move(pending.back());
            pending.pop_back();
            found.queued.erase(next->key);
            DirHandleRef from = std::move(next->parent);
            read_into(*next, std::move(from), claims.front().item->dropped, &found, &pending);
            recount(*next, found.bytes);
            ++read;
        }

        hold.lock();
        for (Claim& c : claims) {
            Item& item = *c.item;
            if (item.dropped) {
                /* what was found below it goes with it */
                auto below = found.items.upper_bound(item.key);
                while (below != found.items.end() && has_prefix(below->first, item.key)) {
                    found.bytes -= below->second->bytes;
                    if (below->second->state != ItemState::queued) --read;
                    found.queued.erase(below->first);
                    below = found.items.erase(below);
                }
                continue;
            }
            keep_read(item, c.ok, &c.result);
            recount(item, r.bytes);
        }
        /* the handles live on in the queued sub-directories, if any */
        r.ahead += read;
        r.bytes += found.bytes;
        r.items.merge(found.items);
        r.queued.merge(found.queued);
        bool wake = r.waiting > 0;
        hold.unlock();
        if (wake) r.changed.notify_all();
        /* What a dropped item found goes, handles and all, before these
         * reads count as done: a cancel returns with nothing left open. */
        size_t claimed = claims.size();
        claims.clear();
        found = Children{};
        pending.clear();
        hold.lock();
        r.reading -= claimed;
        int more = tasks_to_post(r);
        wake = r.waiting > 0;
        hold.unlock();
        if (wake) r.changed.notify_all();
        post_tasks(more);
        hold.lock();
    }
    --r.tasks;
}

void post_tasks(int count) {
    for (int i = 0; i < count; ++i) {
        if (worker_pool_post(work)) continue;
        ReadAhead& r = state();
        std::lock_guard<std::mutex> hold(r.lock);
        r.tasks -= count - i;
        return;
    }
}

/* ---- the scan's side ----------------------------------------------------- */

/* Hands what the scan is done with to a worker to free, once there is
 * enough of it (or now). */
/* Takes what the scan used up off the totals. */
void pay_owed(ReadAhead& r, TakenAhead& mine) {
    r.ahead -= mine.ahead_owed;
    r.bytes -= mine.bytes_owed;
    mine.ahead_owed = mine.bytes_owed = 0;
}

void free_used(TakenAhead& mine, bool now = false) {
    if (mine.used.size() == 0 || (!now && mine.used.size() < batch_size)) return;
    ReadAhead& r = state();
    pay_owed(r, mine);
    size_t handles = mine.used.handles.size();
    auto batch = std::make_shared<Garbage>(std::move(mine.used));
    mine.used = Garbage{};
    {
        std::lock_guard<std::mutex> hold(r.lock);
        r.closing += handles;
    }
    bool posted = worker_pool_post([batch, handles] {
        *batch = Garbage{};
        ReadAhead& ra = state();
        std::lock_guard<std::mutex> hold(ra.lock);
        ra.closing -= handles;
        if (ra.waiting > 0) ra.changed.notify_all();
    });
    if (posted) return;
    batch.reset();  /* no worker: freed here */
    std::lock_guard<std::mutex> hold(r.lock);
    r.closing -= handles;
}

/* Frees at once what the scan is done with and waits until the handles
 * handed to workers are closed. */
void free_used_now(ReadAhead& r, std::unique_lock<std::mutex>& hold) {
    Garbage gone = std::move(taken().used);
    taken().used = Garbage{};
    hold.unlock();
    gone = Garbage{};
    hold.lock();
    ++r.waiting;
    r.changed.wait(hold, [&r] { return r.closing == 0; });
    --r.waiting;
}

/* Moves the read items from it on, up to batch_size and up to the first
 * one not read yet, over to the scan, merged into what it holds in key
 * order.  The map's nodes move along: nothing is freed under the lock. */
void take_batch(ReadAhead& r, std::map<std::string, ItemRef>::iterator it) {
    TakenAhead& mine = taken();
    std::deque<ItemNode> batch;
    while (it != r.items.end() && batch.size() < batch_size && it->second->state == ItemState::ready)
        batch.push_back(r.items.extract(it++));
    if (mine.items.empty()) {
        mine.items.swap(batch);
        return;
    }
    std::deque<ItemNode> merged;
    std::merge(std::make_move_iterator(mine.items.begin()), std::make_move_iterator(mine.items.end()),
               std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()), std::back_inserter(merged),
               [](const ItemNode& a, const ItemNode& b) { return a.key() < b.key(); });
    mine.items.swap(merged);
}

/* Lets go of the items the scan took over in [first, last). */
void taken_drop(std::deque<ItemNode>::iterator first, std::deque<ItemNode>::iterator last) {
    TakenAhead& mine = taken();
    for (auto it = first; it != last; ++it) {
        mine.ahead_owed += 1;
        mine.bytes_owed += it->mapped()->bytes;
        if (it->mapped()->handle) mine.used.handles.push_back(std::move(it->mapped()->handle));
        mine.used.items.push_back(std::move(*it));
    }
    mine.items.erase(first, last);
    free_used(mine);
}

/* The scan used up what it took: the workers start again when they
 * stopped for the bound and there is room now. */
void refill(ReadAhead& r) {
    if (r.tasks.load(std::memory_order_relaxed) >= readers_wanted()) return;
    if (r.ahead + read_ahead_max_dirs / 4 >= read_ahead_max_dirs) return;
    int more;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        more = tasks_to_post(r);
    }
    post_tasks(more);
}

/* What the scan took over below key. */
void taken_drop_below(const std::string& key) {
    TakenAhead& mine = taken();
    auto first = std::upper_bound(mine.items.begin(), mine.items.end(), key,
                                  [](const std::string& k, const ItemNode& node) { return k < node.key(); });
    auto last = first;
    while (last != mine.items.end() && has_prefix(last->key(), key)) ++last;
    taken_drop(first, last);
}

/* Everything below key, in both places. */
void drop_all_below(ReadAhead& r, const std::string& key) {
    taken_drop_below(key);
    std::lock_guard<std::mutex> hold(r.lock);
    drop_below(r, key);
}

/* Where the scan has got to: the scan's thread only. */
struct ScanOrder {
    bool active = false;
    bool queued = false;  /* something was queued since the last cancel */
    char drive = 0;
    std::string last;  /* key of its latest find */
};

ScanOrder& scan_order() {
    static ScanOrder* instance = new ScanOrder;
    return *instance;
}

/* Only the forking thread lives on in a child: what workers were reading
 * there is gone, and the child starts with nothing ahead. */
void before_fork() { state().lock.lock(); }
void after_fork_parent() { state().lock.unlock(); }
void after_fork_child() {
    ReadAhead& r = state();
    r.lock.unlock();  /* taken by this thread in before_fork; made afresh it would still count as held */
    new (&r.changed) std::condition_variable;
    for (auto& [key, item] : r.items) item->dropped = true;
    r.items.clear();
    r.queued.clear();
    r.bytes = 0;
    r.ahead = 0;
    r.reading = 0;
    r.tasks = 0;
    r.handle_limit = 0;
    r.closing = 0;  /* the batches the parent's workers were to close are not this process's tasks */
    r.waiting = 0;
    taken().items.clear();
    taken().used = Garbage{};
    taken().ahead_owed = taken().bytes_owed = 0;
    scan_order().active = false;
    scan_order().queued = false;
}

void fork_hooks_once() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(before_fork, after_fork_parent, after_fork_child); });
}

/* Waits while a worker reads item, in slices with the scan's stop watched
 * between them: the read may hang.  False when the user stopped the scan
 * meanwhile. */
bool wait_read(ReadAhead& r, std::unique_lock<std::mutex>& hold, const Item& item, const std::string& dos_dir) {
    auto read = [&item] { return item.state != ItemState::reading || item.dropped; };
    while (!r.changed.wait_for(hold, std::chrono::milliseconds(20), read)) {
        hold.unlock();
        bool stop = progress_waiting(dos_dir);
        hold.lock();
        if (stop) return false;
    }
    return true;
}

}  // namespace

void read_ahead_key_append(std::string* key, std::string_view short_name) {
    append_level(key, short_name);
}

bool read_ahead_take(const std::string& key, const std::string& dos_dir, const std::string& host_dir,
                     PreparedDir* out) {
    if (!scan_order().queued) return false;
    ReadAhead& r = state();
    TakenAhead& mine = taken();
    ItemRef item;
    DirHandleRef handle;
    /* the scan has passed everything before key (usually nothing: it
     * takes them in order) */
    auto passed = mine.items.begin();
    while (passed != mine.items.end() && passed->key() < key) ++passed;
    if (passed != mine.items.begin()) taken_drop(mine.items.begin(), passed);
    if (!mine.items.empty() && mine.items.front().key() == key) {
        item = mine.items.front().mapped();
        handle = std::move(item->handle);
        taken_drop(mine.items.begin(), mine.items.begin() + 1);
        /* The next one was written on another core: fetch it while this
         * one is delivered. */
        if (!mine.items.empty()) {
            const char* next = reinterpret_cast<const char*>(mine.items.front().mapped().get());
            for (size_t line = 0; line < sizeof(Item); line += 64) __builtin_prefetch(next + line);
        }
        refill(r);
    } else {
        int more = 0;
        std::unique_lock<std::mutex> hold(r.lock);
        if (r.items.empty()) return false;
        while (!r.items.empty() && r.items.begin()->first < key) drop(r, r.items.begin());
        auto it = r.items.find(key);
        if (it == r.items.end()) return false;
        item = it->second;
        if (item->dos_dir == dos_dir && item->host_dir == host_dir && item->state == ItemState::reading) {
            /* A read is a matter of microseconds, waking up after one may
             * take milliseconds on a busy host: look for a while first. */
            hold.unlock();
            for (int spin = 0; spin < 20000 && item->state.load(std::memory_order_acquire) == ItemState::reading &&
                               !item->dropped.load(std::memory_order_relaxed);
                 ++spin)
                cpu_relax();
            hold.lock();
            ++r.waiting;
            bool stopped = !wait_read(r, hold, *item, dos_dir);
            --r.waiting;
            if (stopped || item->dropped) return false;
            it = r.items.find(key);
        }
        if (item->state == ItemState::ready) take_batch(r, std::next(it));
        handle = std::move(item->handle);
        mine.used.items.push_back(drop_node(r, it));
        more = tasks_to_post(r);
        hold.unlock();
        post_tasks(more);
    }
    if (item->dos_dir != dos_dir || item->host_dir != host_dir || item->state != ItemState::ready) {
        drop_all_below(r, key);
        return false;
    }
    out->list = std::move(item->list);
    out->stamp = item->stamp;
    out->handle = std::move(handle);
    out->children_queued = item->children_queued;
    return true;
}

bool read_ahead_follows(std::string_view dos_dir, const std::string& key) {
    ScanOrder& s = scan_order();
    if (dos_dir.size() <= 3) {
        read_ahead_cancel();
        s.active = true;
        s.drive = dos_dir.empty() ? '\0' : dos_dir[0];
        s.last.clear();
        return true;
    }
    if (s.active && s.drive == dos_dir[0] && key >= s.last) {
        s.last = key;
        return true;
    }
    if (s.active) read_ahead_cancel();
    return false;
}

void read_ahead_queue(const std::string& key, const std::string& dos_dir, const std::string& host_dir,
                      const SubDirs& list, const DirHandleRef& handle) {
    if (readers_wanted() == 0 || !handle) return;
    fork_hooks_once();
    scan_order().queued = true;
    ReadAhead& r = state();
    taken_drop_below(key);  /* a list read again: what the scan took below it may be stale */
    Children children;
    children_make(key, dos_dir, host_dir, list, handle, &children);
    int more;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        children_merge(r, children);
        more = tasks_to_post(r);
    }
    post_tasks(more);
}

void read_ahead_cancel() {
    scan_order().active = false;
    scan_order().queued = false;
    ReadAhead& r = state();
    TakenAhead& mine = taken();
    taken_drop(mine.items.begin(), mine.items.end());
    pay_owed(r, mine);
    std::unique_lock<std::mutex> hold(r.lock);
    r.handle_limit = 0;  /* set-up may have changed the open-file limit */
    while (!r.items.empty()) drop(r, r.items.begin());
    ++r.waiting;
    r.changed.wait(hold, [&r] { return r.reading == 0; });
    --r.waiting;
    free_used_now(r, hold);  /* every handle closed on return */
}

void read_ahead_release(DirHandleRef* handle) {
    if (!*handle) return;
    if (!has_workers() || handle->use_count() > 1) {
        handle->reset();
        return;
    }
    TakenAhead& mine = taken();
    mine.used.handles.push_back(std::move(*handle));
    free_used(mine);
}

void read_ahead_settle() {
    ReadAhead& r = state();
    if (r.bytes != taken().bytes_owed || taken().used.size() == 0) return;
    pay_owed(r, taken());
    std::unique_lock<std::mutex> hold(r.lock);
    free_used_now(r, hold);
}

void read_ahead_make_room() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 64) return;
    /* every handle the read-ahead may keep, and room for the rest of the
     * machine */
    rlim_t top = std::min<rlim_t>(max_handles() + 256, limit.rlim_cur - 1);
    int any = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (any < 0) return;
    int high = fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(top));
    if (high >= 0) close(high);
    close(any);
}

void read_ahead_note_read(int64_t start) {
    note_read(start);
}

void read_ahead_forget_timing() {
    read_micros.store(0, std::memory_order_relaxed);
}

unsigned long read_ahead_reads() {
    return reads_done;
}

void read_ahead_recycle(SubDirs* list) {
    if (!has_workers()) return;
    TakenAhead& mine = taken();
    mine.used.lists.push_back(std::move(*list));
    free_used(mine);
}
