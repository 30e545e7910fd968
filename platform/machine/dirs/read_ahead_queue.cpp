// SPDX-License-Identifier: MIT
/* The read-ahead's queue: keys, the bounds and the items as both sides
 * change them under the lock (read_ahead_queue.h). */
#include "platform/machine/dirs/read_ahead_queue.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>

#include "platform/machine/base/clock.h"
#include "platform/machine/base/worker_pool.h"
#include "platform/machine/state/machine_state.h"

ReadAhead& read_ahead_state() {
    static ReadAhead* instance = new ReadAhead;
    return *instance;
}

void lock_soon(std::unique_lock<std::mutex>& hold) {
    for (int spin = 0; spin < 2000; ++spin) {
        if (hold.try_lock()) return;
        cpu_relax();
    }
    hold.lock();
}

void read_ahead_key_append(std::string* key, std::string_view short_name) {
    short_name = short_name.substr(0, key_level);
    key->append(short_name);
    key->append(key_level - short_name.size(), '\0');
}

bool key_has_prefix(std::string_view key, std::string_view prefix) {
    return key.size() >= prefix.size() && key.compare(0, prefix.size(), prefix) == 0;
}

namespace {

/* Kept nodes, shared by every thread, and each thread's own few, taken
 * from the shared ones a batch at a time so that the lock is rare. */
constexpr size_t spare_max = read_ahead_max_dirs;
constexpr size_t spare_batch = 64;
/* An item whose strings or list grew past this is freed, not kept. */
constexpr size_t spare_item_room = 4096;

struct SpareNodes {
    std::mutex lock;
    std::vector<ItemNode> nodes;
};

SpareNodes& spare_nodes() {
    static SpareNodes* instance = new SpareNodes;
    return *instance;
}

thread_local std::vector<ItemNode> own_spares;

bool item_worth_keeping(const Item& item) {
    return item_bytes(item) - sizeof(Item) <= spare_item_room;
}

void item_clear(Item& item) {
    item.key.clear();
    item.dos_dir.clear();
    item.host_dir.clear();
    item.leaf_at = 0;
    item.listed = ListedDir{};
    item.parent.reset();
    /* no one else sees it until it is queued under the lock: no fence */
    item.state.store(ItemState::queued, std::memory_order_relaxed);
    item.dropped.store(false, std::memory_order_relaxed);
    item.wanted.store(false, std::memory_order_relaxed);
    item.list.names.clear();
    item.list.dirs.clear();
    item.list.dev = 0;
    item.list.inodes_listed = false;
    item.stamp = DirStamp{};
    item.handle.reset();
    item.children_queued = false;
    item.bytes = 0;
}

}  // namespace

ItemNode item_node_fresh() {
    if (own_spares.empty()) {
        SpareNodes& spare = spare_nodes();
        std::lock_guard<std::mutex> hold(spare.lock);
        size_t count = std::min(spare_batch, spare.nodes.size());
        for (size_t i = 0; i < count; ++i) {
            own_spares.push_back(std::move(spare.nodes.back()));
            spare.nodes.pop_back();
        }
    }
    if (own_spares.empty()) {
        ItemMap made;
        auto item = std::make_shared<Item>();
        std::string_view key = item->key;
        made.emplace(key, std::move(item));
        return made.extract(made.begin());
    }
    ItemNode node = std::move(own_spares.back());
    own_spares.pop_back();
    /* The spares were last written on another core: the next one's item
     * (its node fetched at the call before) and the node after it are
     * fetched now, for writing, so that their misses overlap this item's
     * making instead of stalling the next call. */
    size_t left = own_spares.size();
    if (left >= 1) {
        const char* next = reinterpret_cast<const char*>(own_spares[left - 1].mapped().get());
        for (size_t line = 0; line < sizeof(Item); line += 64) __builtin_prefetch(next + line, 1);
    }
    if (left >= 2) __builtin_prefetch(&own_spares[left - 2].mapped(), 1);
    item_clear(*node.mapped());
    return node;
}

void item_nodes_recycle(std::vector<ItemNode>* nodes) {
    std::vector<ItemNode> kept;
    kept.reserve(nodes->size());
    for (ItemNode& node : *nodes) {
        ItemRef& item = node.mapped();
        /* Read or failed: its worker handed it over under the lock and
         * touches it no more (one may still hold it, which only counts). */
        ItemState state = item ? item->state.load() : ItemState::queued;
        if ((state != ItemState::ready && state != ItemState::failed) || !item_worth_keeping(*item)) continue;
        /* Cleared by the thread that uses it again (item_node_fresh):
         * writing it here too would move its lines between three cores
         * instead of two.  What it still holds open goes now. */
        if (item->parent) item->parent.reset();
        if (item->handle) item->handle.reset();
        kept.push_back(std::move(node));
    }
    nodes->clear();  /* the rest go here, off the lock */
    SpareNodes& spare = spare_nodes();
    std::lock_guard<std::mutex> hold(spare.lock);
    for (ItemNode& node : kept) {
        if (spare.nodes.size() >= spare_max) break;
        spare.nodes.push_back(std::move(node));
    }
}

void item_nodes_hold() {
    spare_nodes().lock.lock();
}

void item_nodes_let_go() {
    spare_nodes().lock.unlock();
}

void item_nodes_forget() {
    std::lock_guard<std::mutex> hold(spare_nodes().lock);
    spare_nodes().nodes.clear();
    own_spares.clear();
}

size_t item_bytes(const Item& item) {
    return sizeof(Item) + item.key.capacity() + item.dos_dir.capacity() + item.host_dir.capacity() +
           item.list.names.capacity() + item.list.dirs.capacity() * sizeof(SubDir);
}

/* Handles the read-ahead may keep open, all holders counted: a quarter of
 * what the process may open, at most read_ahead_max_dirs, so the scan and
 * the rest of the machine always have plenty. */
size_t read_ahead_max_handles() {
    struct rlimit r;
    rlim_t open_max = getrlimit(RLIMIT_NOFILE, &r) == 0 ? r.rlim_cur : 1024;
    return static_cast<size_t>(std::clamp<rlim_t>(open_max / 4, 16, read_ahead_max_dirs));
}

ItemNode queue_drop_node(ReadAhead& r, ItemMap::iterator it) {
    Item& item = *it->second;
    item.dropped = true;
    item.parent.reset();
    item.handle.reset();
    if (item.state == ItemState::queued) r.queued.erase(item.key);
    if (item.state != ItemState::queued) --r.ahead;
    r.bytes -= item.bytes;
    return r.items.extract(it);
}

void queue_drop(ReadAhead& r, ItemMap::iterator it) {
    queue_drop_node(r, it);
}

void queue_drop_below(ReadAhead& r, std::string_view key) {
    auto it = r.items.upper_bound(key);
    while (it != r.items.end() && key_has_prefix(it->first, key)) queue_drop(r, it++);
}

/* The slack: waking a worker for every directory the scan takes would cost
 * more than the read. */
bool queue_has_room(ReadAhead& r, size_t slack) {
    if (r.handle_limit == 0) r.handle_limit = read_ahead_max_handles();  /* a system call: not for every read */
    return !r.queued.empty() && r.ahead + slack < read_ahead_max_dirs &&
           r.bytes + slack * 1024 < read_ahead_max_bytes && dir_handles_open() + slack / 16 < r.handle_limit;
}

namespace {

/* Workers reading ahead at once while the reads come from memory: more
 * than this only contend for the kernel's locks and the queue (C: = /,
 * 466,000 directories: 5.1 s with 8, 6.4 s with 14).  The large listings
 * still use every worker, and so do reads that wait on the disk. */
constexpr int max_readers = 8;

/* The reads of late, the workers' and the scan's own, in microseconds: a
 * running average that tells reads from memory from reads that wait on
 * the disk.  Updated without a lock: an update lost now and then only
 * blurs it. */
std::atomic<uint32_t> read_micros{0};

/* Average read time past which the reads wait on the disk: from memory a
 * read takes about 20 to 40 microseconds with eight workers, from the
 * disk 120 and more. */
constexpr uint32_t disk_read_micros = 80;

}  // namespace

namespace {

/* The running average after count more reads of mean microseconds. */
void note_samples(uint32_t mean, uint32_t count) {
    uint32_t average = read_micros.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; ++i) average = average - average / 16 + mean / 16;
    read_micros.store(average, std::memory_order_relaxed);
}

uint32_t micros_since(int64_t start) {
    return static_cast<uint32_t>(std::clamp<int64_t>(clock_micros() - start, 0, 100000));
}

}  // namespace

void note_read(int64_t start) {
    note_samples(micros_since(start), 1);
}

void round_read_done(RoundReads* reads, int64_t start) {
    uint32_t sample = micros_since(start);
    reads->micros += sample;
    ++reads->timed;
    ++reads->made;
    if (sample > disk_read_micros) round_reads_note(reads);
}

void round_reads_note(RoundReads* reads) {
    if (reads->timed == 0) return;
    note_samples(static_cast<uint32_t>(reads->micros / reads->timed), reads->timed);
    reads->micros = 0;
    reads->timed = 0;
}

void forget_read_times() {
    read_micros.store(0, std::memory_order_relaxed);
}

/* While the reads wait on the disk, every thread of the pool, more than
 * the cores: more requests in flight make a cold scan faster (big tree
 * cold, 13 cores: 0.35 s against 0.46 s with 8 readers; huge: 3.2 against
 * 3.8-4.2 s; pinned to 2 cores: 0.43 s with 15 against 2.2 s on one).
 * From memory, one worker a core, at most max_readers, and none with a
 * single worker, which reads a directory more slowly than the scan would
 * (big tree, 2 cores: 0.34 s with one worker reading ahead against 0.24 s
 * without; with two, 0.21 s on 3 cores against 0.26 s). */
bool reads_wait_on_disk() {
    return read_micros.load(std::memory_order_relaxed) > disk_read_micros;
}

int readers_wanted() {
    if (reads_wait_on_disk()) return worker_pool_threads() - 1;
    int cores = worker_pool_size() - 1;
    return cores >= 2 ? std::min(cores, max_readers) : 0;
}

int queue_tasks_wanted(ReadAhead& r) {
    size_t slack = r.tasks > 0 ? 0 : read_ahead_max_dirs / 4;
    int readers = readers_wanted();
    int wanted = queue_has_room(r, slack) ? std::min<int>(readers, static_cast<int>(r.queued.size())) : 0;
    int more = std::max(0, wanted - r.tasks);
    r.tasks += more;
    return more;
}

/* One directory's share of the bound: the sub-directories past it are read
 * by the scan itself. */
constexpr size_t children_max_bytes = read_ahead_max_bytes / 4;

size_t children_make(const std::string& key, const std::string& dos_dir, const std::string& host_dir,
                     const SubDirs& list, const DirHandleRef& handle, Children* out) {
    out->key = key;
    size_t made = 0, bytes = 0;
    /* kept on each thread: two blocks allocated and freed for every
     * directory read otherwise */
    thread_local std::string dos_prefix, host_prefix;
    dos_prefix.assign(dos_dir);
    if (dos_dir.size() > 3) dos_prefix += '\\';
    host_prefix.assign(host_dir);
    if (host_dir != "/") host_prefix += '/';
    /* nothing is below key in out yet: each one goes right before this */
    const auto below_end = out->items.upper_bound(key);
    for (uint32_t i = 0; i < list.dirs.size() && bytes < children_max_bytes; ++i) {
        const SubDir& d = list.dirs[i];
        /* the scan's pattern for it (DIR\*.*) must fit a path */
        if (dos_prefix.size() + std::strlen(d.short_name) + 4 > max_dos_path) continue;
        ItemNode node = item_node_fresh();
        Item* item = node.mapped().get();
        item->key = key;
        read_ahead_key_append(&item->key, d.short_name);
        item->dos_dir = dos_prefix;
        item->dos_dir += d.short_name;
        item->host_dir.reserve(host_prefix.size() + d.host_length);
        item->host_dir = host_prefix;
        item->leaf_at = host_prefix.size();
        item->host_dir.append(list.names, d.host_at, d.host_length);
        item->listed = listed_subdir(list, d);
        item->parent = handle;
        item->bytes = item_bytes(*item);
        bytes += item->bytes;
        node.key() = item->key;
        out->items.insert(below_end, std::move(node));
        ++made;
    }
    out->bytes += bytes;
    return made;
}

void children_queue(Children* children) {
    for (auto& [key, item] : children->items)
        if (item->state == ItemState::queued) children->queued.emplace_hint(children->queued.end(), key, item.get());
}

/* What was queued below the parent under a
 * name its list no longer has goes; an item already queued under the same
 * name stays when it still leads to the same host directory, listed with
 * the same inode, else it goes with everything below it.  The new nodes move over. */
void children_merge(ReadAhead& r, Children& children) {
    const size_t child_size = children.key.size() + key_level;
    for (auto it = r.items.upper_bound(children.key); it != r.items.end() && key_has_prefix(it->first, children.key);) {
        if (children.items.count(it->first.substr(0, child_size)) == 0) queue_drop(r, it++);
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
        queue_drop_below(r, at->first);
        queue_drop(r, at);
        ++it;
    }
    r.bytes += children.bytes;
    r.items.merge(children.items);
    r.queued.merge(children.queued);
}

