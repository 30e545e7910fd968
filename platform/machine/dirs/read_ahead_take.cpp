// SPDX-License-Identifier: MIT
/* The scan's side of the read-ahead (read_ahead.h): where the scan has got
 * to, what it queues, takes and lets go.  The read items it takes over in
 * batches and what it is done with are the scan's thread's own. */
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <vector>

#include "platform/machine/base/worker_pool.h"
#include "platform/machine/dirs/read_ahead_queue.h"
#include "platform/machine/dirs/slow_reads.h"
#include "platform/machine/state/machine_state.h"
#include "platform/machine/state/progress.h"

namespace {

/* What the scan is done with, freed and closed on a worker in one go: the
 * scan's thread has better things to do than free thousands of small
 * blocks and close thousands of directories. */
struct Garbage {
    std::vector<ItemNode> items;
    std::vector<SubDirs> lists;
    std::vector<DirHandleRef> handles;
    size_t size() const { return items.size() + lists.size() + handles.size(); }
};

/* Read items the scan has taken over in a batch, so that it takes the lock
 * about once for every batch_size directories rather than for each. */
struct TakenAhead {
    std::deque<ItemNode> items;  /* in key order: the scan takes them front first */
    /* What the scan used up and has not yet taken off the totals: the
     * workers change them too, and the scan taking one off for every
     * directory made them bounce between cores.  Until it does, the
     * workers see a little less room than there is. */
    size_t ahead_owed = 0, bytes_owed = 0;
    Garbage used;
};
constexpr size_t batch_size = 256;

TakenAhead& taken() {
    static TakenAhead* instance = new TakenAhead;
    return *instance;
}

/* Where the scan has got to. */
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

/* Whether the pool has workers to free and close what the scan is done
 * with. */
bool has_workers() {
    return worker_pool_size() >= 2;
}

/* Takes what the scan used up off the totals. */
void pay_owed(ReadAhead& r, TakenAhead& mine) {
    r.ahead -= mine.ahead_owed;
    r.bytes -= mine.bytes_owed;
    mine.ahead_owed = mine.bytes_owed = 0;
}

/* The scan paid for what it used up: the workers start again when they
 * stopped for the bound and there is room now.  Only then: until the
 * scan pays, the totals the workers stopped for have not moved, and
 * looking at them for every directory taken would fetch lines the
 * workers keep writing. */
void refill(ReadAhead& r) {
    if (r.tasks.load(std::memory_order_relaxed) >= readers_wanted()) return;
    if (r.ahead + read_ahead_max_dirs / 4 >= read_ahead_max_dirs) return;
    int more;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        more = queue_tasks_wanted(r);
    }
    workers_post(more);
}

/* Hands what the scan is done with to a worker to free, once there is
 * enough of it. */
void free_used(TakenAhead& mine) {
    if (mine.used.size() < 4 * batch_size) return;
    ReadAhead& r = read_ahead_state();
    pay_owed(r, mine);
    size_t handles = mine.used.handles.size();
    /* The last item is the one being taken now, still in use (its nodes
     * are kept for use again): it goes with the next batch. */
    std::vector<ItemNode> in_use;
    if (!mine.used.items.empty()) {
        in_use.push_back(std::move(mine.used.items.back()));
        mine.used.items.pop_back();
    }
    auto batch = std::make_shared<Garbage>(std::move(mine.used));
    mine.used = Garbage{};
    mine.used.items = std::move(in_use);
    r.closing += handles;
    std::function<void()> chore = [batch, handles] {
        item_nodes_recycle(&batch->items);
        *batch = Garbage{};
        ReadAhead& ra = read_ahead_state();
        ra.closing -= handles;
        if (ra.waiting == 0) return;
        std::lock_guard<std::mutex> hold(ra.lock);
        ra.changed.notify_all();
    };
    bool posted = false;
    {
        std::unique_lock<std::mutex> hold(r.lock, std::defer_lock);
        lock_soon(hold);
        /* the workers reading take it between two rounds */
        if (r.tasks > 0) {
            r.chores.push_back(std::move(chore));
            posted = true;
        }
    }
    if (!posted) posted = worker_pool_post(std::move(chore));
    if (!posted) {
        batch.reset();  /* no worker: freed here */
        r.closing -= handles;
    }
    refill(r);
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
void take_batch(ReadAhead& r, ItemMap::iterator it) {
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
    /* from the front, as the scan takes them: the general erase costs
     * more than the rest of a take */
    if (first == mine.items.begin())
        for (auto n = last - first; n > 0; --n) mine.items.pop_front();
    else
        mine.items.erase(first, last);
    free_used(mine);
}

/* What the scan took over below key. */
void taken_drop_below(const std::string& key) {
    TakenAhead& mine = taken();
    auto first = std::upper_bound(mine.items.begin(), mine.items.end(), key,
                                  [](const std::string& k, const ItemNode& node) { return k < node.key(); });
    auto last = first;
    while (last != mine.items.end() && key_has_prefix(last->key(), key)) ++last;
    taken_drop(first, last);
}

/* Everything below key, in both places. */
void drop_all_below(ReadAhead& r, const std::string& key) {
    taken_drop_below(key);
    std::lock_guard<std::mutex> hold(r.lock);
    queue_drop_below(r, key);
}

/* Only the forking thread lives on in a child: what workers were reading
 * there is gone, and the child starts with nothing ahead. */
void before_fork() {
    read_ahead_state().lock.lock();
    item_nodes_hold();
}
void after_fork_parent() {
    item_nodes_let_go();
    read_ahead_state().lock.unlock();
}
void after_fork_child() {
    ReadAhead& r = read_ahead_state();
    r.lock.unlock();  /* taken by this thread in before_fork; made afresh it would still count as held */
    item_nodes_let_go();
    item_nodes_forget();
    new (&r.changed) std::condition_variable;
    for (auto& [key, item] : r.items) item->dropped = true;
    r.items.clear();
    r.queued.clear();
    r.mounts.reset();
    r.bytes = 0;
    r.ahead = 0;
    r.reading = 0;
    r.tasks = 0;
    r.handle_limit = 0;
    r.closing = 0;  /* the batches the parent's workers were to close are not this process's tasks */
    r.chores.clear();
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
 * between them: the read may hang.  A read is a matter of microseconds,
 * and waking up after one may take milliseconds on a busy host: it looks
 * for a while first.  Its worker is told to hand it over without reading
 * further.  False when the user stopped the scan meanwhile. */
bool wait_read(ReadAhead& r, std::unique_lock<std::mutex>& hold, Item& item, const std::string& dos_dir) {
    item.wanted.store(true, std::memory_order_relaxed);
    hold.unlock();
    for (int spin = 0; spin < 20000 && item.state.load(std::memory_order_acquire) == ItemState::reading &&
                       !item.dropped.load(std::memory_order_relaxed);
         ++spin)
        cpu_relax();
    lock_soon(hold);
    auto read = [&item] { return item.state != ItemState::reading || item.dropped; };
    ++r.waiting;
    bool stopped = false;
    while (!stopped && !r.changed.wait_for(hold, std::chrono::milliseconds(20), read)) {
        hold.unlock();
        stopped = progress_waiting(dos_dir);
        hold.lock();
    }
    --r.waiting;
    return !stopped;
}

/* The item at key from what the scan took over, when it is the first
 * there (what comes before it, the scan has passed). */
ItemRef take_taken(const std::string& key, DirHandleRef* handle) {
    TakenAhead& mine = taken();
    auto passed = mine.items.begin();
    while (passed != mine.items.end() && passed->key() < key) ++passed;
    if (passed != mine.items.begin()) taken_drop(mine.items.begin(), passed);
    if (mine.items.empty() || mine.items.front().key() != key) return nullptr;
    ItemRef item = mine.items.front().mapped();
    *handle = std::move(item->handle);
    taken_drop(mine.items.begin(), mine.items.begin() + 1);
    /* The next one was written on another core: fetch it while this one
     * is delivered. */
    if (!mine.items.empty()) {
        const char* next = reinterpret_cast<const char*>(mine.items.front().mapped().get());
        for (size_t line = 0; line < sizeof(Item); line += 64) __builtin_prefetch(next + line);
        __builtin_prefetch(mine.items.front().key().data());
    }
    return item;
}

/* True when item was read for the directory target names.  Where the
 * parent's list knows its inodes, the item's entry and the target's are
 * the same entry when they show the same directory at the same key: no
 * path to compare then, whose bytes another core wrote and this one would
 * have to fetch for every directory. */
bool item_is_for(const Item& item, const ScanTarget& target) {
    if (item.listed.known && target.listed.known)
        return item.listed.dev == target.listed.dev && item.listed.ino == target.listed.ino;
    return item.dos_dir == target.dos_dir && item.host_dir == target.host_dir;
}

/* The item at key from the queue, waiting while a worker reads it (when
 * it is being read for this directory), with the read ones after it taken
 * over; null when there is none or the user stopped the scan. */
ItemRef take_queued(ReadAhead& r, const std::string& key, const ScanTarget& target, DirHandleRef* handle) {
    std::unique_lock<std::mutex> hold(r.lock, std::defer_lock);
    lock_soon(hold);
    while (!r.items.empty() && r.items.begin()->first < key) queue_drop(r, r.items.begin());
    auto it = r.items.find(key);
    if (it == r.items.end()) return nullptr;
    ItemRef item = it->second;
    if (item_is_for(*item, target) && item->state == ItemState::reading) {
        if (!wait_read(r, hold, *item, target.dos_dir) || item->dropped) return nullptr;
        it = r.items.find(key);
    }
    if (item->state == ItemState::ready) take_batch(r, std::next(it));
    *handle = std::move(item->handle);
    taken().used.items.push_back(queue_drop_node(r, it));
    int more = queue_tasks_wanted(r);
    hold.unlock();
    workers_post(more);
    return item;
}

/* Set by tests: each take first waits until the workers have caught up. */
std::atomic<bool> wait_at_takes{false};

/* The frozen copy of what the workers need of the machine for a scan of
 * the drive of dos_dir. */
ScanMountsRef scan_mounts(std::string_view dos_dir) {
    const MachineState& m = machine_state();
    auto mounts = std::make_shared<ScanMounts>();
    mounts->points = m.mount_points;
    mounts->parents = m.mount_parents;
    mounts->reads_may_hang = slow_reads_for(dos_dir);
    return mounts;
}

}  // namespace

bool read_ahead_take(const std::string& key, const ScanTarget& target, PreparedDir* out) {
    if (!scan_order().queued) return false;
    if (wait_at_takes) read_ahead_wait_idle();
    ReadAhead& r = read_ahead_state();
    DirHandleRef handle;
    ItemRef item = take_taken(key, &handle);
    if (!item) item = take_queued(r, key, target, &handle);
    if (!item) return false;
    if (!item_is_for(*item, target) || item->state != ItemState::ready) {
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
    ReadAhead& r = read_ahead_state();
    ScanMountsRef mounts = scan_order().queued ? nullptr : scan_mounts(dos_dir);
    scan_order().queued = true;
    taken_drop_below(key);  /* a list read again: what the scan took below it may be stale */
    Children children;
    children_make(key, dos_dir, host_dir, list, handle, &children);
    children_queue(&children);
    int more;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        if (mounts) r.mounts = std::move(mounts);
        children_merge(r, children);
        more = queue_tasks_wanted(r);
    }
    workers_post(more);
}

void read_ahead_cancel() {
    scan_order().active = false;
    scan_order().queued = false;
    ReadAhead& r = read_ahead_state();
    TakenAhead& mine = taken();
    taken_drop(mine.items.begin(), mine.items.end());
    pay_owed(r, mine);
    std::unique_lock<std::mutex> hold(r.lock);
    r.handle_limit = 0;  /* set-up may have changed the open-file limit */
    while (!r.items.empty()) queue_drop(r, r.items.begin());
    ++r.waiting;
    r.changed.wait(hold, [&r] { return r.reading == 0; });
    --r.waiting;
    r.mounts.reset();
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

void read_ahead_recycle(SubDirs* list) {
    /* an empty list without room of its own (most are) holds nothing to free */
    if (!has_workers() || (list->names.capacity() <= std::string().capacity() && list->dirs.capacity() == 0)) return;
    TakenAhead& mine = taken();
    mine.used.lists.push_back(std::move(*list));
    free_used(mine);
}

void read_ahead_settle() {
    ReadAhead& r = read_ahead_state();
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
    rlim_t top = std::min<rlim_t>(read_ahead_max_handles() + 256, limit.rlim_cur - 1);
    int any = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (any < 0) return;
    int high = fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(top));
    if (high >= 0) close(high);
    close(any);
}

void read_ahead_wait_idle() {
    ReadAhead& r = read_ahead_state();
    std::unique_lock<std::mutex> hold(r.lock);
    ++r.waiting;
    r.changed.wait(hold, [&r] { return r.reading == 0 && (r.queued.empty() || r.tasks == 0); });
    --r.waiting;
}

void read_ahead_wait_at_takes(bool on) {
    wait_at_takes = on;
}

void read_ahead_note_read(int64_t start) {
    note_read(start);
}

void read_ahead_forget_timing() {
    forget_read_times();
}
