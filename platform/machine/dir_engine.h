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

#include "platform/machine/dir_listing.h"

/* Reads host_dir afresh (one readdir pass) and keeps the listing when its
 * directory is settled.  When fd_out is given it receives the open
 * directory (the caller closes it); watch, when given, is told of the
 * listing's progress.  Null with the host errno in *host_errno when the
 * directory cannot be read. */
ListingRef listing_read(const std::string& host_dir, int* fd_out, int* host_errno, ListingWatch* watch = nullptr);

/* The kept listing while current (one stat), else a fresh read.
 * burst: a check made within this second is enough (the directories of a
 * path during a tree scan); the last component of a path is always
 * checked. */
ListingRef listing_cached(const std::string& host_dir, int* host_errno, bool burst = false);

/* Where a resolved directory came from, for opening it relative to its
 * parent: the parent's open directory and the kept list it was found in
 * (-1: none). */
struct SubDirOrigin {
    int parent_fd = -1;
    int list = -1;
    size_t leaf_at = 0;  /* the host name starts here in the host path */
};

/* The plain sub-directories of dos_dir (host_dir on the host), for the tree
 * scan: prepared by the read-ahead (read_ahead.h) when it has them, else
 * read here (relative to the parent's open directory when origin has one).
 * Kept with the directory open until each sub-directory was resolved; the
 * sub-directories are queued for reading ahead.  The result lives until the
 * next call.  Null with the host errno when the directory cannot be opened
 * or read. */
const SubDirs* subdirs_scan(const std::string& dos_dir, const std::string& host_dir, bool holds_mounts,
                            const SubDirOrigin& origin, int* host_errno);

/* True when the kept list of parent_dos holds child (an upper-case 8.3
 * name): its host path in *host_dir and where it came from in *origin. */
bool subdirs_resolve(std::string_view parent_dos, std::string_view child, std::string* host_dir, SubDirOrigin* origin);

/* Forgets every kept sub-directory list and what was read ahead, and
 * closes their directories (a scan cut short would otherwise leave them
 * open). */
void subdirs_forget_all();

/* True and the host directory in *host_dir when the translation of
 * dos_dir ("C:\DIR\SUB") is kept and still current. */
bool translation_recall(const std::string& dos_dir, std::string* host_dir);

/* Keeps dos_dir -> host_dir, whose last name was found in parent_host's
 * listing parent; not when that directory is still within the grain. */
void translation_keep(const std::string& dos_dir, const std::string& host_dir, const std::string& parent_host,
                      const HostListing& parent);

/* A change made through the services in host_dir: its listing goes, and
 * with it every sub-directory list and translation, since a name made or
 * removed there can move the aliases of its sub-directories and so every
 * DOS path below (a change through the services is rare). */
void dir_changed(const std::string& host_dir);

/* Forgets everything kept and closes the kept directories (a new drive
 * map). */
void dir_forget_all();
