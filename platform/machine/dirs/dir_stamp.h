// SPDX-License-Identifier: MIT
/* When a kept directory may still be trusted: its stamp, the clock, and
 * the one freshness rule every kept directory of the engine follows.
 *
 * A directory's stamp is its device, inode, mtime and ctime.  What was read
 * from a directory stays true while its stamp is unchanged, with one
 * exception the grain covers: file systems keep time stamps coarsely (the
 * kernel's clock tick, whole seconds on some, two seconds on FAT), so a
 * change made in the same tick as the read can leave the stamp as it was.
 * A directory is therefore kept only once its mtime and ctime are both
 * older than the grain, when any later change must move the stamp.  ctime
 * is checked as well as mtime because a time stamp set back by hand still
 * moves ctime.
 *
 * A kept directory is checked with one stat at most once a tick: a second
 * of the machine's clock (clock.h), and no longer than a tree scan: a
 * scan resolves thousands of paths in a burst, and sees every change
 * made before it started.  Within the tick it was last checked in it is
 * trusted as it is.  Changes made through the
 * services are never left to this rule: they drop what they touch at once
 * (dir_engine.h). */
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

struct DirStamp {
    uint64_t dev = 0, ino = 0;
    int64_t mtime_sec = 0, mtime_nsec = 0;
    int64_t ctime_sec = 0, ctime_nsec = 0;
};

DirStamp dir_stamp_of(const struct stat& st);
bool dir_stamp_same(const DirStamp& a, const DirStamp& b);

/* The tick now: the second of the machine's clock, and the scan. */
int64_t dir_check_tick();

/* A tree scan starts: what was checked before is checked again. */
void dir_checks_restart();

/* True when the stamp is older than the grain: the directory may be kept. */
bool dir_stamp_settled(const DirStamp& stamp);

/* A kept directory's stamp and the tick it was last checked in
 * (dir_check_tick). */
struct DirGuard {
    DirStamp stamp;
    int64_t checked_at = 0;
};

/* A guard for a stamp just taken (checked now). */
DirGuard dir_guard_taken(const DirStamp& stamp);

/* True while the directory at host_dir is the one the guard was taken of,
 * unchanged and settled: one stat, skipped when this_second_enough and the
 * guard was checked within this tick. */
bool dir_guard_holds(DirGuard* guard, const std::string& host_dir, bool this_second_enough);

/* The same check on a status in hand (of a directory the caller holds
 * open). */
bool dir_guard_holds_for(DirGuard* guard, const struct stat& st);
