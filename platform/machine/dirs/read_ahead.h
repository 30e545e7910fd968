// SPDX-License-Identifier: MIT
/* Reading ahead of the tree scan on the worker pool (worker_pool.h).
 *
 * The scan visits a drive's directories depth-first, each directory's
 * sub-directories in the order of its list: by 8.3 name.  When the scan has
 * read a directory, its sub-directories are queued by their place in that
 * order (the key: the 8.3 names of the path from the root, each padded with
 * NULs to 12 bytes, so that comparing keys compares places in the visit
 * order, and a directory's key follows from its DOS path alone), and
 * the workers read the earliest queued ones: each is opened relative to its
 * parent's open handle, never through a link and only when it is the
 * directory its parent's list showed (dir_is_listed), read and named
 * exactly as the scan would read it (subdirs_fill), and its own
 * sub-directories are queued in turn.  So the workers stay just ahead of the scan.
 *
 * The scan then takes a prepared directory instead of reading it: a
 * listing as reading the directory at some moment between the scan's
 * start and that take gives it.  Every change made before the scan began
 * is seen, since nothing read for an earlier scan is kept (the scan's
 * first find, at the drive's root, cancels it all) and every read is made
 * after the directory was queued; a change made while the scan runs may be
 * seen or not, as in any walk of a live tree.  A rescan sees it.  What a
 * worker prepared is used only for a directory that was settled when it
 * was read (dir_stamp.h), since only such a list may be kept for the
 * scan's later finds below it.  Anything else (a read that failed, a
 * directory still changing) is simply dropped and the scan reads the
 * directory itself, so every error and critical error is raised by the
 * scan's own call, as on one thread.
 *
 * Bounds: at most read_ahead_max_dirs directories read or being read ahead,
 * at most read_ahead_max_bytes held in all (queued ones included), open
 * handles (each directory read ahead keeps its own until the scan takes
 * it) within a share of the open-file limit, and at most eight workers
 * reading at once while the reads come from memory (every worker while
 * they wait on the disk).  What the scan has passed is dropped; what it
 * is done with is freed and closed on a worker.  With a single core for
 * workers nothing is queued while the reads come from memory: one worker
 * reads more slowly than the scan itself would. */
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

/* True with the prepared directory at key in *out, waiting while a worker
 * reads it (in slices, each a point of progress: the read may hang).  False
 * when the scan must read it itself: nothing prepared, still only queued
 * (it is taken off the queue), failed, or read for another directory than
 * dos_dir at host_dir; and when the user stopped the scan while it waited
 * (progress_stopped).
 * Everything before key in the visit order is dropped: the scan has passed
 * it. */
bool read_ahead_take(const std::string& key, const std::string& dos_dir, const std::string& host_dir,
                     PreparedDir* out);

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
 * big fixture.  Called at machine set-up, before the workers start, when
 * no such wait is needed. */
void read_ahead_make_room();

/* The scan read a directory by itself from start on (clock_micros): what
 * its reads take tells the read-ahead whether they wait on the disk. */
void read_ahead_note_read(int64_t start);

/* Forgets what the reads took so far (machine set-up): the next ones
 * start from reads from memory. */
void read_ahead_forget_timing();

/* Directories the workers have read since start-up (for tests). */
unsigned long read_ahead_reads();

/* Drops everything queued or prepared and returns once no worker reads a
 * directory any more: no thread busy, no handle of the read-ahead open. */
void read_ahead_cancel();
