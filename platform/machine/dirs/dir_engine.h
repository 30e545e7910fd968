// SPDX-License-Identifier: MIT
/* The directory engine: every host directory the platform keeps between
 * calls, in one place.  Three kinds are kept, all under the freshness rule
 * of dir_stamp.h:
 *  - listings by host path, for path translation (bounded; the oldest go
 *    first);
 *  - the tree scan's sub-directory lists by DOS directory, each with its
 *    directory kept open until every one of its sub-directories was read,
 *    so the scan's next pattern resolves one level down from it and opens
 *    the sub-directory relative to it; a list is guarded by its directory's
 *    stamp and, below a drive's root, by its parent's too (the parent's
 *    names decide the list's aliases);
 *  - DOS directory -> host directory translations, guarded by the stamp of
 *    the parent listing their last name was found in (a change further up
 *    is seen when that ancestor is resolved again).
 * Every service that changes the disk calls dir_changed; machine set-up
 * and a new substituted drive call dir_forget_all. */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine/dirs/dir_listing.h"

/* Reads the directory open on fd (host_dir on the host, st its status
 * when opened) afresh, one readdir pass, and keeps the listing when the
 * directory is settled.  The caller keeps fd; watch, when given, is told
 * of the listing's progress.  Null with the host errno in *host_errno when
 * the directory cannot be read; with ECANCELED when the user stopped a
 * long operation while the read was waited for (its drive's reads may
 * hang: slow_reads.h). */
ListingRef listing_read(int fd, const struct stat& st, const std::string& host_dir, int* host_errno,
                        ListingWatch* watch = nullptr);

/* The kept listing of host_dir when it is that of the directory open on
 * fd (status st) and current, else a fresh read of fd. */
ListingRef listing_of(int fd, const struct stat& st, const std::string& host_dir, int* host_errno);

/* The same for the directory at host_dir, opened by its path (machine
 * set-up: the host's own current directory). */
ListingRef listing_cached(const std::string& host_dir, int* host_errno);

/* A kept sub-directory list: the engine's own, known outside it only by
 * this handle. */
struct SubDirSlot;

/* Where a resolved directory came from, for opening it relative to its
 * parent: the parent's open directory, the kept list it was found in
 * (null: none) and the directory the list showed. */
struct SubDirOrigin {
    int parent_fd = -1;
    const SubDirSlot* list = nullptr;
    size_t leaf_at = 0;  /* the host name starts here in the host path */
    ListedDir listed;
};

/* Opens host_dir, found in a kept list (origin), relative to its parent:
 * only the directory the list showed, never through a link (flags as for
 * dir_open_listed).  0 with *dir and its status in *st, or the host
 * errno (ENOENT: another directory is at that name now). */
int subdir_open(const std::string& host_dir, const SubDirOrigin& origin, int flags, DirHandleRef* dir, struct stat* st);

/* The plain sub-directories of dos_dir (key its read-ahead key, host_dir
 * on the host), for the tree scan: prepared by the read-ahead (read_ahead.h) when it has them, else
 * read here: from opened, the directory as the path's walk opened it, or
 * opened here relative to the parent's open directory (origin); by a
 * reader when the drive's reads may hang (slow_reads.h).
 * Kept with the directory open until each sub-directory was resolved; the
 * sub-directories are queued for reading ahead.  The result lives until the
 * next call.  Null with the host errno when the directory cannot be opened
 * or read; with ECANCELED when the user stopped the scan while its read
 * was waited for (progress_waiting). */
const SubDirs* subdirs_scan(const std::string& dos_dir, const std::string& key, const std::string& host_dir,
                            bool holds_mounts, const SubDirOrigin& origin, DirHandleRef opened, int* host_errno);

/* True when the kept list of parent_dos holds child (an upper-case 8.3
 * name): its host path in *host_dir and where it came from in *origin. */
bool subdirs_resolve(std::string_view parent_dos, std::string_view child, std::string* host_dir, SubDirOrigin* origin);

/* Forgets every kept sub-directory list and what was read ahead, and
 * closes their directories (a scan cut short would otherwise leave them
 * open). */
void subdirs_forget_all();

/* The directory a translation led to, as a status call gives it, and
 * whether its path goes through a link. */
struct DirIdentity {
    uint64_t dev = 0, ino = 0;
    bool through_link = false;
};

/* True, the host directory in *host_dir and the directory it led to when
 * it was kept in *identity when the translation of dos_dir ("C:\DIR\SUB")
 * is kept and still current.  Its path may lead elsewhere by now (a link
 * put in place of a directory on the way): the caller opens it and checks
 * that it is still that directory (translation_forget when it is not). */
bool translation_recall(const std::string& dos_dir, std::string* host_dir, DirIdentity* identity);
void translation_forget(const std::string& dos_dir);

/* Keeps dos_dir -> host_dir, whose last name was found in parent_host's
 * listing parent and which was, opened, the directory of status st
 * (reached through_link or not); not when parent is still within the
 * grain. */
void translation_keep(const std::string& dos_dir, const std::string& host_dir, const std::string& parent_host,
                      const HostListing& parent, const struct stat& st, bool through_link);

/* A change made through the services in host_dir: its listing goes, and
 * with it every sub-directory list and translation, since a name made or
 * removed there can move the aliases of its sub-directories and so every
 * DOS path below (a change through the services is rare). */
void dir_changed(const std::string& host_dir);

/* Forgets everything kept and closes the kept directories (a new drive
 * map). */
void dir_forget_all();
