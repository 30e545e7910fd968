// SPDX-License-Identifier: MIT
/* The read-ahead's workers: each task takes the earliest queued
 * directories, reads them and, depth-first like the scan, the first ones
 * below them, and hands what it read over under one lock, until the queue
 * is empty or a bound is reached (read_ahead_queue.h). */
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/machine/base/clock.h"
#include "platform/machine/base/host_fd.h"
#include "platform/machine/base/worker_pool.h"
#include "platform/machine/dirs/read_ahead_queue.h"
#include "platform/machine/dirs/slow_reads.h"

namespace {

std::atomic<unsigned long> reads_done{0};

struct ReadWork {
    DirReadWork read;
};

DirReadWork& worker_read_work() {
    thread_local std::unique_ptr<ReadWork> work(new ReadWork);
    return work->read;
}

/* What a worker read of one item, off the lock. */
struct ReadResult {
    SubDirs list;
    DirStamp stamp;
    DirHandleRef handle;
};

/* subdirs_fill of item open on fd; by a reader when its drive's reads may
 * hang (slow_reads.h), given up once given_up is set or the pool stops.
 * Read here, an empty list has no status taken where the directory's "."
 * entry shows the inode its parent's list gave (*st_taken false), as the
 * scan's own read: no stamp guards a list that is never kept, and the "."
 * entry vouches for the directory. */
int read_listed(const Item& item, int fd, const ScanMounts& mounts, const std::atomic<bool>& given_up,
                SubDirs* list, struct stat* st, bool* st_taken) {
    DirReadWork* work = &worker_read_work();
    const MountPoints* inside = holds_mount_points(mounts.parents, item.host_dir) ? &mounts.points : nullptr;
    if (!mounts.reads_may_hang) return subdirs_fill_lazy(fd, item.host_dir, inside, item.listed, work, list, st, st_taken);
    *st_taken = true;
    return slow_subdirs_fill(fd, item.host_dir, inside, work, list, st, [&given_up] {
        return !given_up.load(std::memory_order_relaxed) && !worker_pool_stopping();
    });
}

/* The same open and read the scan makes; false when it failed, was given
 * up (given_up set) or the directory is changing now (the scan reads it
 * itself when it gets there).  Only a list with sub-directories keeps its
 * directory open, to open them from: any other is closed here, before it
 * is handed over (the scan, no longer waiting, may finish the drive
 * before this worker runs again, and a finished scan leaves no directory
 * open), and one that is empty needs neither its handle nor a stamp. */
bool read_item(const Item& item, DirHandleRef parent, const ScanMounts& mounts, const std::atomic<bool>& given_up,
               RoundReads* reads, ReadResult* out) {
    struct Noted {
        RoundReads* reads;
        int64_t start = clock_micros();
        ~Noted() { round_read_done(reads, start); }
    } noted{reads};
    HostFd fd(subdir_open_to_read(parent->fd, item.host_dir, item.leaf_at));
    parent.reset();
    if (fd.get() < 0) return false;
    struct stat st;
    bool st_taken = true;
    if (read_listed(item, fd.get(), mounts, given_up, &out->list, &st, &st_taken) != 0) return false;
    if (!st_taken) return true;  /* empty, and the "." entry showed the directory listed */
    if (!dir_is_listed(st, item.listed)) return false;
    out->stamp = dir_stamp_of(st);
    if (!dir_stamp_settled(out->stamp)) return false;
    if (!out->list.dirs.empty()) out->handle = std::make_shared<DirHandle>(fd.release());
    return true;
}

/* Marks item read (or failed) and moves what the read gave into it. */
void keep_read(Item& item, bool ok, ReadResult* result) {
    item.state = ok ? ItemState::ready : ItemState::failed;
    if (!ok) return;
    item.list = std::move(result->list);
    item.stamp = result->stamp;
    item.handle = std::move(result->handle);
    item.children_queued = true;
}

/* One queued directory a worker took, and what its read gave. */
struct Claim {
    ItemRef item;
    DirHandleRef parent;
    ReadResult result;
    bool read = false;  /* else handed back to the queue, unread */
    bool ok = false;
};

/* What one round of a task took and found. */
struct Round {
    std::vector<Claim> claims;
    ScanMountsRef mounts;
    Children found;                /* below the claims, read or still queued */
    RoundReads times;              /* of every read of the round */
    std::vector<Item*> pending;    /* found and not read yet, the next one last (found holds them) */
    size_t read = 0;               /* of found */
};

/* How many queued directories a worker takes at once: most directories
 * have no sub-directory, so a subtree alone would often be one read.  On a
 * drive whose reads may hang, one, and nothing below it, so that one read
 * that hangs holds back no other. */
constexpr size_t claim_count = 8;

/* How many directories a worker reads from its claims down, depth-first,
 * before it hands them over together under one lock. */
constexpr size_t subtree_reads = 32;

size_t claims_wanted(const ReadAhead& r) {
    return r.mounts->reads_may_hang ? 1 : claim_count;
}

size_t subtree_budget(const Round& round) {
    size_t claims = round.claims.size();
    return round.mounts->reads_may_hang || claims >= subtree_reads ? 0 : subtree_reads - claims;
}

/* Takes the earliest queued directories in the scan's order (lock held;
 * round->claims has room for claim_count). */
void claim(ReadAhead& r, Round* round) {
    round->mounts = r.mounts;
    for (size_t wanted = claims_wanted(r); round->claims.size() < wanted && !r.queued.empty();) {
        Claim c;
        c.item = r.queued.begin()->second->shared_from_this();
        r.queued.erase(r.queued.begin());
        c.item->state = ItemState::reading;
        c.parent = std::move(c.item->parent);
        round->claims.push_back(std::move(c));
    }
    /* once for the round: the scan's thread keeps fetching these totals */
    r.reading += round->claims.size();
    r.ahead += round->claims.size();
}

/* Reads item, which no one else sees yet, and keeps the result in it; its
 * sub-directories go to found and, first one on top, to pending. */
void read_below(Round* round, Item& item, const std::atomic<bool>& given_up) {
    ReadResult result;
    bool ok = read_item(item, std::move(item.parent), *round->mounts, given_up, &round->times, &result);
    DirHandleRef handle = result.handle;
    keep_read(item, ok, &result);
    item_recount(item, round->found.bytes);
    ++round->read;
    Children& found = round->found;
    if (!ok || children_make(item.key, item.dos_dir, item.host_dir, item.list, handle, &found) == 0) return;
    /* just read, so everything found below it is a child of its own */
    size_t first = round->pending.size();
    for (auto at = found.items.upper_bound(item.key); at != found.items.end() && key_has_prefix(at->first, item.key);
         ++at)
        round->pending.push_back(at->second.get());
    std::reverse(round->pending.begin() + static_cast<long>(first), round->pending.end());
}

/* True when the scan waits for one of the round's claims already read. */
bool round_wanted(const Round& round) {
    for (const Claim& c : round.claims)
        if (c.read && c.item->wanted.load(std::memory_order_relaxed)) return true;
    return false;
}

/* The claims, then their first descendants, depth-first like the scan,
 * within the budget (off the lock), until the scan waits for a claim. */
void read_round(Round* round) {
    for (Claim& c : round->claims) {
        /* The scan waits for one read already: from memory it is handed
         * over now, the rest go back to the queue for the next round.  Not
         * while the reads wait on the disk: the scan would read those
         * itself meanwhile, one after the other. */
        if (!reads_wait_on_disk() && round_wanted(*round)) break;
        c.read = true;
        c.ok = read_item(*c.item, std::move(c.parent), *round->mounts, c.item->dropped, &round->times, &c.result);
        if (c.ok)
            children_make(c.item->key, c.item->dos_dir, c.item->host_dir, c.result.list, c.result.handle,
                          &round->found);
    }
    Children& found = round->found;
    for (auto at = found.items.rbegin(); at != found.items.rend(); ++at) round->pending.push_back(at->second.get());
    const std::atomic<bool>& first_dropped = round->claims.front().item->dropped;
    for (size_t budget = subtree_budget(*round); budget > 0 && !round->pending.empty() && !worker_pool_stopping() &&
                                                !first_dropped.load(std::memory_order_relaxed) &&
                                                !round_wanted(*round);
         --budget) {
        Item* next = round->pending.back();
        round->pending.pop_back();
        read_below(round, *next, first_dropped);
    }
    children_queue(&found);
    /* once a round, as the totals: every worker adding at every read kept
     * the counter's line moving between the cores */
    reads_done.fetch_add(round->times.made, std::memory_order_relaxed);
    round_reads_note(&round->times);
}

/* Moves what the round found below the claim at key into the queue, each
 * node put where it goes without a search: everything below a claim sorts
 * right after it, and nothing else is below it yet (lock held). */
void found_move_below(ReadAhead& r, Children& found, const std::string& key) {
    auto first = found.items.upper_bound(key);
    if (first == found.items.end() || !key_has_prefix(first->first, key)) return;
    auto items_at = r.items.upper_bound(key);
    while (first != found.items.end() && key_has_prefix(first->first, key))
        r.items.insert(items_at, found.items.extract(first++));
    auto queued_at = r.queued.upper_bound(key);
    for (auto q = found.queued.upper_bound(key); q != found.queued.end() && key_has_prefix(q->first, key);)
        r.queued.insert(queued_at, found.queued.extract(q++));
}

/* Lets go of what the round found below the claim at key, which was
 * dropped meanwhile. */
void found_drop_below(Round* round, const std::string& key) {
    Children& found = round->found;
    for (auto below = found.items.upper_bound(key); below != found.items.end() && key_has_prefix(below->first, key);) {
        found.bytes -= below->second->bytes;
        if (below->second->state != ItemState::queued) --round->read;
        found.queued.erase(below->first);
        below = found.items.erase(below);
    }
}

/* Puts a claim the round did not read back in the queue (lock held);
 * the caller takes it off the items being read or read. */
void claim_return(ReadAhead& r, Claim& c) {
    Item& item = *c.item;
    item.state = ItemState::queued;
    item.parent = std::move(c.parent);
    r.queued.emplace(item.key, &item);
}

/* Hands what the round read over (lock held): what was found below a
 * claim that was dropped meanwhile goes with it.  True when some claim
 * was dropped, or something found could not be queued: the round must
 * then be freed before its reads count as done. */
bool hand_over(ReadAhead& r, Round* round) {
    Children& found = round->found;
    bool dropped = false;
    for (Claim& c : round->claims) {
        if (c.item->dropped) {
            found_drop_below(round, c.item->key);
            dropped = true;
        }
    }
    /* the handles live on in the queued sub-directories, if any; the
     * totals change once for the round */
    size_t ahead = round->read, bytes = found.bytes;
    for (Claim& c : round->claims) {
        Item& item = *c.item;
        if (item.dropped) continue;
        if (!c.read) {
            claim_return(r, c);
            --ahead;  /* wraps below zero and back when the total is added */
            continue;
        }
        keep_read(item, c.ok, &c.result);
        item_recount(item, bytes);
        found_move_below(r, found, item.key);
    }
    r.ahead += ahead;
    r.bytes += bytes;
    return dropped || !found.items.empty();
}

void wake_waiting(ReadAhead& r) {
    if (r.waiting > 0) r.changed.notify_all();
}

/* More tasks than readers are wanted now (reads that waited on the disk a
 * moment ago come from memory again): this one stops, or the extra
 * threads would keep every core busy switching between them for the rest
 * of the scan (lock held). */
bool task_surplus(const ReadAhead& r) {
    return r.tasks.load(std::memory_order_relaxed) > readers_wanted();
}

std::unique_ptr<Round> round_made() {
    auto round = std::make_unique<Round>();
    round->claims.reserve(claim_count);
    return round;
}

/* Runs and then lets go of the chores taken (off the lock). */
void chores_run(std::vector<std::function<void()>>* chores) {
    for (std::function<void()>& chore : *chores) chore();
    chores->clear();
}

/* One lock a round while nothing is dropped and no one waits, and no
 * memory allocated or freed under it: the scan takes the same lock, and
 * every hand-over it finds held costs it more than the hand-over itself.
 * A round handed over whole holds no handle (they moved to its items), so
 * it may be freed later, off the lock. */
void work() {
    ReadAhead& r = read_ahead_state();
    std::unique_lock<std::mutex> hold(r.lock, std::defer_lock);
    std::unique_ptr<Round> round = round_made(), spent;
    std::vector<std::function<void()>> chores;
    lock_soon(hold);
    while (queue_has_room(r) && !worker_pool_stopping() && !task_surplus(r)) {
        claim(r, round.get());
        hold.unlock();
        spent.reset();
        read_round(round.get());
        std::unique_ptr<Round> next = round_made();
        lock_soon(hold);
        size_t claimed = round->claims.size();
        if (hand_over(r, round.get())) {
            /* What a dropped item found goes, handles and all, before
             * these reads count as done: a cancel returns with nothing
             * left open. */
            hold.unlock();
            wake_waiting(r);
            round.reset();
            lock_soon(hold);
        }
        spent = std::move(round);
        round = std::move(next);
        r.reading -= claimed;
        chores.swap(r.chores);
        int more = queue_tasks_wanted(r);
        if (more == 0 && r.waiting == 0 && chores.empty()) continue;
        hold.unlock();
        wake_waiting(r);
        workers_post(more);
        chores_run(&chores);
        lock_soon(hold);
    }
    /* the scan hands chores over only while some task runs: the last one
     * takes what is left */
    --r.tasks;
    chores.swap(r.chores);
    hold.unlock();
    chores_run(&chores);
    wake_waiting(r);
}

}  // namespace

void workers_post(int count) {
    for (int i = 0; i < count; ++i) {
        if (worker_pool_post(work)) continue;
        ReadAhead& r = read_ahead_state();
        std::lock_guard<std::mutex> hold(r.lock);
        r.tasks -= count - i;
        return;
    }
}

unsigned long read_ahead_reads() {
    return reads_done;
}
