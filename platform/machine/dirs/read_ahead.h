// SPDX-License-Identifier: MIT
/* Reading ahead of the tree scan on the worker pool (worker_pool.h): the
 * queue (read_ahead_queue.*), the workers (read_ahead_workers.cpp) and the
 * scan's side, which queues and takes (read_ahead_take.cpp).
 *
 * The scan visits a drive's directories depth-first, each directory's
 * sub-directories in the order of its list: by 8.3 name.  When the scan has
 * read a directory, its sub-directories are queued by their place in that
 * order (the key: the 8.3 names of the path from the root, each padded with
 * NULs to 12 bytes, so that comparing keys compares places in the visit
 * order, and a directory's key follows from its DOS path alone), and the
 * workers read the earliest queued ones, and their own sub-directories in
 * turn, so that they stay just ahead of the scan.  A worker opens a
 * directory as the scan's own read does (subdir_open_to_read: relative to
 * its parent's open handle, never through a link), uses it only when it
 * is the directory its parent's list showed (dir_is_listed), and reads and
 * names it as the scan would (subdirs_fill), with a frozen copy of the
 * mount points made when the scan queued its first directories: no
 * worker reads the machine's state.
 *
 * What the scan gets.  A find takes the prepared listing of its directory
 * instead of reading it, or waits while a worker reads it, or, when it is
 * only queued, reads it itself.  The listing is one that reading the
 * directory at some moment between the scan's start and that find gives:
 *  - every change made before the scan began is seen: the scan's first
 *    find, at the drive's root, cancels everything read before, and every
 *    read is made after its directory was queued;
 *  - a change made while the scan runs may be seen or not, as in any walk
 *    of a live tree; the next scan sees it.
 * Only a directory that was settled when read (dir_stamp.h) is taken: one
 * still changing is read by the scan, which then reads below it only while
 * the tree above is settled (dir_engine.cpp), as a tree just made would
 * be read for nothing.  An empty one whose "." entry shows the inode its
 * parent's list gave is taken without a status, as the scan's own read
 * takes it: no stamp guards a list that is never kept.  Anything else (a read that failed, a directory
 * still changing) is dropped and the scan reads the directory itself, so
 * every error and critical error is raised by the scan's own call, as on
 * one thread.
 *
 * Why each bound:
 *  - read_ahead_max_dirs directories read or being read, and
 *    read_ahead_max_bytes held in all (queued ones included; one
 *    directory's sub-directories at most a quarter of it): memory stays
 *    flat on a drive of any size;
 *  - open handles within a quarter of the open-file limit (each directory
 *    read ahead with sub-directories keeps its own until the scan takes
 *    it, to open them from; an empty one is closed at once): the scan and
 *    the rest of the machine always have plenty;
 *  - at most eight workers reading at once while the reads come from
 *    memory (more only contend for the kernel's locks), one a core, and
 *    none with a single core for workers (one worker reads more slowly than
 *    the scan); every thread of the pool, more than the cores, while the
 *    reads wait on the disk (the average time of the reads of late tells),
 *    since then the requests in flight set the pace;
 *  - a worker takes eight queued directories at a time and reads at most
 *    32 from them down before it hands them over under one lock (one and
 *    none below it where reads may hang, so that one read that hangs holds
 *    back no other): the lock is taken about once a subtree, not once a
 *    directory; it hands them over at once when the scan waits for one of
 *    them it has read, which would otherwise wait for the whole subtree,
 *    and, while the reads come from memory, puts those it has not read
 *    yet back in the queue;
 *  - the scan takes read directories over in batches of 256 and hands what
 *    it is done with to the workers to free and close in batches too, each
 *    taken between two rounds of reading (a task of its own only while
 *    none reads): its thread is the one every directory waits for, and a
 *    thread more than the cores would put aside a worker with the
 *    directories the scan waits for.
 * What the scan has passed is dropped. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine/dirs/dir_listing.h"

constexpr size_t read_ahead_max_dirs = 4096;
constexpr size_t read_ahead_max_bytes = size_t{64} << 20;

/* Appends the level of one 8.3 name to a directory's key (a drive's root
 * has the empty key): the key of "C:\DIR\SUB" is the root's with DIR's
 * level and then SUB's, read_ahead_key_level bytes each. */
constexpr size_t read_ahead_key_level = 12;
void read_ahead_key_append(std::string* key, std::string_view short_name);

/* What the read-ahead prepared for one directory. */
struct PreparedDir {
    SubDirs list;
    DirStamp stamp;            /* taken after the read; settled then */
    DirHandleRef handle;       /* the directory, while it is still open */
    bool children_queued = false;
};

/* True when a find of dos_dir (at key) goes on with a tree scan: a drive's
 * root starts one (what was read ahead for another goes), and each find
 * after it comes later in the visit order, or again (a Retry).  Any other
 * find ends the scan and what was read ahead for it: a list of one
 * directory's sub-directories is no reason to read the thousands below. */
bool read_ahead_follows(std::string_view dos_dir, const std::string& key);

/* The directory a find of the scan wants: its DOS and host paths and,
 * where a kept list showed it (known), the directory that list showed. */
struct ScanTarget {
    const std::string& dos_dir;
    const std::string& host_dir;
    ListedDir listed;
};

/* True with the prepared directory at key in *out, waiting while a worker
 * reads it (in slices, each a point of progress: the read may hang).  False
 * when the scan must read it itself: nothing prepared, still only queued
 * (it is taken off the queue), failed, or read for another directory than
 * the target (another inode than the one its parent's list showed, or,
 * where the list knows none, other paths); and when the user stopped the
 * scan while it waited (progress_stopped).
 * Everything before key in the visit order is dropped: the scan has passed
 * it. */
bool read_ahead_take(const std::string& key, const ScanTarget& target, PreparedDir* out);

/* Queues the sub-directories of the directory at key, which the scan has
 * just read (list) with handle open on it.  What was queued below key
 * before and no longer matches the list goes. */
void read_ahead_queue(const std::string& key, const std::string& dos_dir, const std::string& host_dir,
                      const SubDirs& list, const DirHandleRef& handle);

/* Takes over a list the scan is done with, to free it off the scan's
 * thread. */
void read_ahead_recycle(SubDirs* list);

/* Lets go of the scan's hold on a handle; when it is the last one, the
 * handle is closed on a worker. */
void read_ahead_release(DirHandleRef* handle);

/* When nothing is read ahead any more (the scan has caught up, or is
 * over), closes at once what is still to be closed: a finished scan leaves
 * no directory open. */
void read_ahead_settle();

/* Grows the process's table of open files, once, to hold every handle the
 * read-ahead may keep.  The kernel grows it by doubling as handles are
 * opened, and while threads share it each growth waits for every core to
 * pass a quiescent point (milliseconds on a virtual machine): a process's
 * first scan paid that about seven times over, a tenth of a second on the
 * big fixture.  Called before the program's first thread
 * (plat_machine_prepare) and at machine set-up, before the workers start;
 * where the table is large enough already it grows no more. */
void read_ahead_make_room();

/* The scan read a directory by itself from start on (clock_micros): what
 * its reads take tells the read-ahead whether they wait on the disk. */
void read_ahead_note_read(int64_t start);

/* Forgets what the reads took so far (machine set-up): the next ones
 * start from reads from memory. */
void read_ahead_forget_timing();

/* For tests, which then need no real time: waits until no worker reads
 * ahead and nothing is queued that one would read now (the workers have
 * caught up); with read_ahead_wait_at_takes(true), each take waits so
 * first, as if the host were busy enough for the workers to keep ahead
 * of the scan. */
void read_ahead_wait_idle();
void read_ahead_wait_at_takes(bool on);

/* Directories the workers have read since start-up (for tests). */
unsigned long read_ahead_reads();

/* Drops everything queued or prepared and returns once no worker reads a
 * directory any more: no thread busy, no handle of the read-ahead open. */
void read_ahead_cancel();
