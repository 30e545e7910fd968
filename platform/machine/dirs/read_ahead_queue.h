// SPDX-License-Identifier: MIT
/* The read-ahead's queue (read_ahead.h), shared by its two sides: the
 * workers (read_ahead_workers.cpp) and the scan (read_ahead_take.cpp).
 * For those files only.
 *
 * Every directory queued, being read or read is an item in one map by key,
 * so in the scan's visit order; the queued ones are also in a second map,
 * the workers' to-do list.  Both change only under the lock.  What the
 * workers need of the machine is in a frozen copy made by the scan when it
 * queues the first directory of a scan (ScanMounts): no worker reads the
 * machine's state, which set-up may change once the read-ahead is
 * cancelled. */
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/dirs/dir_listing.h"
#include "platform/machine/dirs/read_ahead.h"

enum class ItemState : uint8_t { queued, reading, ready, failed };

/* Shared from this: a worker claims an item through the to-do list
 * without looking its key up again under the lock. */
struct Item : std::enable_shared_from_this<Item> {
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
    /* The scan waits for it: the worker that claimed it hands its round
     * over without reading further below its claims. */
    std::atomic<bool> wanted{false};
    SubDirs list;
    DirStamp stamp;
    DirHandleRef handle;    /* kept open until the scan takes it: its sub-directories are opened from it */
    bool children_queued = false;
    size_t bytes = 0;
};
using ItemRef = std::shared_ptr<Item>;
/* Keyed by a view of the item's own key, which never changes: a copy
 * would be one more block to allocate, compare and free for every
 * directory. */
using ItemMap = std::map<std::string_view, ItemRef, std::less<>>;
using QueuedMap = std::map<std::string_view, Item*, std::less<>>;
using ItemNode = ItemMap::node_type;

/* What a scan's workers need of the machine, copied when the scan queues
 * its first directories. */
struct ScanMounts {
    MountPoints points;   /* mount points, left out of the lists */
    MountPoints parents;  /* directories that hold some of them */
    bool reads_may_hang = false;  /* the drive's reads go to reader processes (slow_reads.h) */
};
using ScanMountsRef = std::shared_ptr<const ScanMounts>;

struct ReadAhead {
    std::mutex lock;
    std::condition_variable changed;  /* an item read, a batch closed, or the last reader done */
    ItemMap items;                    /* by key: every item, in visit order */
    QueuedMap queued;                 /* by key: the ones not yet taken by a worker */
    ScanMountsRef mounts;             /* of the scan being read for */
    /* Of every item, those the scan has taken over too; changed under the
     * lock, except as the scan uses up what it took. */
    std::atomic<size_t> bytes{0};
    std::atomic<size_t> ahead{0};  /* items being read or read */
    size_t reading = 0;
    /* worker tasks posted and not yet returned; changed under the lock,
     * read without it by the scan to see whether any stopped */
    std::atomic<int> tasks{0};
    size_t handle_limit = 0;  /* read_ahead_max_handles() as last found; 0: to be found */
    std::atomic<int> waiting{0};      /* callers waiting on changed */
    std::atomic<size_t> closing{0};   /* handles handed to a worker to close, not closed yet */
    /* What the scan is done with, for a reading worker to free between two
     * rounds: a task of its own would be one more thread than the cores,
     * which puts a worker aside with the directories the scan waits for. */
    std::vector<std::function<void()>> chores;
};

/* Never destroyed: a worker may still run while static destructors do. */
ReadAhead& read_ahead_state();

/* A pause in a loop that waits for another core. */
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

/* Takes the read-ahead's lock, trying for a moment before sleeping on it:
 * it is held for microseconds at a time, and a thread put to sleep on it
 * costs the one that lets it go a wake-up, and itself the time to be
 * woken (tens of microseconds on a virtual machine), far more than the
 * wait. */
void lock_soon(std::unique_lock<std::mutex>& hold);

/* One level of a key: an 8.3 name (at most 12 bytes), padded with NULs,
 * which sort before every character, so that "A" comes before "AB"
 * (read_ahead_key_append). */
constexpr size_t key_level = read_ahead_key_level;
bool key_has_prefix(std::string_view key, std::string_view prefix);

/* Item nodes the scan is done with, kept to be used again: a directory
 * read ahead would otherwise cost a node, an item and three strings
 * allocated on one thread and freed on another.  item_node_fresh gives a
 * kept node (its item cleared there, its key empty, its strings' room
 * kept) or a new one; the node's own key is the caller's to set;
 * item_nodes_recycle takes over the nodes of items read or failed (the
 * rest are freed) and empties *nodes: no one may use those items any
 * more.  Any thread. */
ItemNode item_node_fresh();
void item_nodes_recycle(std::vector<ItemNode>* nodes);

/* Around fork: the kept nodes' lock is held across it, and a child
 * forgets them. */
void item_nodes_hold();
void item_nodes_let_go();
void item_nodes_forget();

/* What an item holds, counted against read_ahead_max_bytes. */
size_t item_bytes(const Item& item);

/* Counts item's bytes in total anew, now that it holds its list. */
template <class Total>
void item_recount(Item& item, Total& total) {
    total -= item.bytes;
    item.bytes = item_bytes(item);
    total += item.bytes;
}

/* ---- with the lock held -------------------------------------------------- */

/* Takes an item out, returning its node for the caller to free (its
 * handles go now: what is kept to be freed later holds none). */
ItemNode queue_drop_node(ReadAhead& r, ItemMap::iterator it);
void queue_drop(ReadAhead& r, ItemMap::iterator it);

/* Every item strictly below key (its descendants). */
void queue_drop_below(ReadAhead& r, std::string_view key);

/* Room to read one more (a worker goes on), or, with slack, room enough to
 * start workers again. */
bool queue_has_room(ReadAhead& r, size_t slack = 0);

/* Worker tasks wanted now, counted as posted; the caller posts them with
 * workers_post once the lock is let go (a post takes the pool's lock). */
int queue_tasks_wanted(ReadAhead& r);

/* The sub-directories of one directory as items to queue, made off the
 * lock; merged into the queue with the lock held. */
struct Children {
    std::string key;
    ItemMap items;
    QueuedMap queued;
    size_t bytes = 0;
};

/* Adds the sub-directories in list of the directory at key to *out, as
 * queued items, and returns how many; children_queue then lists those
 * still queued in out->queued, once out holds all it will (a worker reads
 * some of them first: keeping the to-do list up to date meanwhile cost a
 * search by key for every directory). */
size_t children_make(const std::string& key, const std::string& dos_dir, const std::string& host_dir,
                     const SubDirs& list, const DirHandleRef& handle, Children* out);
void children_queue(Children* children);

/* Queues what children holds (lock held).  The new nodes move over. */
void children_merge(ReadAhead& r, Children& children);

/* ---- reads and readers ---------------------------------------------------- */

/* True while the reads of late wait on the disk. */
bool reads_wait_on_disk();

/* Workers reading ahead at once, at most; 0: the scan reads by itself. */
int readers_wanted();

/* A read began at start (clock_micros) and is done. */
void note_read(int64_t start);
void forget_read_times();

/* A worker's reads of one round, noted together when the round is done
 * (a slow one at once: it is news): every worker writing the shared
 * average at every read kept its line moving between the cores. */
struct RoundReads {
    uint64_t micros = 0;  /* of the reads not noted yet */
    uint32_t timed = 0;
    uint32_t made = 0;    /* every read of the round, noted or not */
};
void round_read_done(RoundReads* reads, int64_t start);
void round_reads_note(RoundReads* reads);

/* Handles the read-ahead may keep open, all holders counted. */
size_t read_ahead_max_handles();

/* Posts count worker tasks counted by queue_tasks_wanted (the workers'
 * side); those the pool refuses are taken off the count. */
void workers_post(int count);
