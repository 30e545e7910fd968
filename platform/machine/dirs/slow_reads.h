// SPDX-License-Identifier: MIT
/* Directory reads that may not return: those of a drive on a file system
 * served by a process (FUSE) or over a network, which may stop answering
 * for as long as it likes (mount_table.h: reads_may_hang_on).  The caller
 * opens the directory as ever; its entries are read by a reader process
 * (reader_process.h) while the caller waits for the reply in slices,
 * asking between slices whether to go on.  One that stops waiting
 * abandons the read: the reader finishes it on its own, its reply is
 * dropped when it comes, and nothing ever waits for it (not a cancel of the
 * read-ahead, not the shut-down, not the exit, which ends the program
 * without it; the reader ends once its read returns).
 *
 * A read of a directory whose earlier read nobody waits for any more is
 * still under way waits for that read rather than sending another (on FUSE
 * another read of the directory would only queue behind it in the kernel):
 * a directory that hangs holds one reader however often it is read, each
 * wait for it can be given up again, and when the read returns at last its
 * reply serves whoever waits then, if it is the same directory (a read of
 * that moment as much as a new one would be).  A reply that comes while
 * nobody waits is dropped.
 *
 * Readers are made as reads need them, up to slow_readers_max; past that a
 * read waits for one, and can be given up meanwhile too.  With no reader to
 * be had at all (no fork possible) the read is made on the caller's thread.
 * Directories of local file systems never come here: a hand-off for each
 * would cost the scan more than most of its reads. */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/machine/dirs/dir_listing.h"

constexpr int slow_readers_max = 32;

/* What one read gave: the names (every type readdir left unknown settled
 * by the reader with a status call) and the directory's status after the
 * read. */
struct SlowRead : NamesRead {
    int error = 0;  /* host errno of the read or the status; 0: read */
};
using SlowReadRef = std::shared_ptr<const SlowRead>;

/* Reads the directory open on fd (host_dir on the host, which also names
 * the read for later ones) by a reader; fd stays the caller's.  go_on is
 * called on the caller's thread between slices of the wait (every 20 ms);
 * when it returns false the wait is given up and null is returned. */
SlowReadRef slow_read(int fd, const std::string& host_dir, const std::function<bool()>& go_on);

/* subdirs_fill and listing_fill of the directory open on fd, read by a
 * reader: 0, the host errno, or ECANCELED when go_on gave the wait up. */
int slow_subdirs_fill(int fd, const std::string& host_dir, const MountPoints* mounts, DirReadWork* work, SubDirs* out,
                      struct stat* st, const std::function<bool()>& go_on);
int slow_listing_fill(int fd, const std::string& host_dir, HostListing* listing, DirReadWork* work,
                      ListingWatch* watch, const std::function<bool()>& go_on);

/* Ends the readers waiting for work (a scan with every worker reading
 * ahead made one for each): the end of a scan leaves none behind but those
 * still in a read. */
void slow_reads_trim();

/* True when the directories of the drive of dos_dir ("D:\X"), or of the
 * drive that holds host_dir, are read with slow_read. */
bool slow_reads_for(std::string_view dos_dir);
bool slow_reads_for_host(const std::string& host_dir);
