// SPDX-License-Identifier: MIT
/* Removable media while the machine runs.  The automatic drives at the
 * places of removable media (base/mount_table.h: /media, /mnt,
 * /run/media/USER) follow the mount table: a medium mounted at a new
 * place gets the lowest free letter, one taken out leaves its drive not
 * ready (its letter kept), and one mounted there again makes it ready.
 *
 * The machine watches /proc/self/mountinfo through one open descriptor,
 * which poll() marks (POLLPRI) when the table changed since it last
 * looked: each service call on a drive looks once (a system call that
 * reads nothing), and reads the table only after a change.  A tree scan's
 * finds below the root do not look: a scan keeps the mounts its first
 * find saw, as its read-ahead's workers keep their frozen copy. */
#pragma once

#include <string>

/* Opens the watch and reads the table through it: the text, empty when
 * there is no mount table to be read. */
std::string mount_watch_open();

/* The machine set up from table: from now on it follows (when follow is
 * set) the watch, if mount_watch_open opened one, or the tables a test
 * hands over (mount_follow_apply).  Mounts at the places of removable
 * media in table that got no letter from the map get one now. */
void mount_follow_start(const std::string& table, bool follow);

/* Looks at the watch; reads and applies the table when it changed. */
void mount_follow_check();

/* Applies table as the mount table now (it changed): the removable
 * drives and the mount point sets follow it, and when anything did, the
 * engine forgets what it kept (a medium put back must be read afresh)
 * before the mount points change. */
void mount_follow_apply(const std::string& table);

/* Closes the watch and stops following (set-up, shut-down). */
void mount_follow_stop();
