// SPDX-License-Identifier: MIT
/* The host's mount table: a /proc/self/mountinfo text read into its mounts,
 * and the rules that sort a mount by its type and its place (the kernel's
 * own file systems, network ones, CD-ROMs, the places of removable media).
 * Nothing here knows of drives. */
#pragma once

#include <string>
#include <vector>

struct MountEntry {
    std::string id;     /* the mount's id: a new mount at the same point gets a new one */
    std::string point;  /* escapes decoded, no trailing '/' but for "/" */
    std::string type;   /* the file-system type, "fuse.sshfs" and the like */
};

/* The mounts of a mountinfo text in mount order; lines that are none are
 * left out. */
std::vector<MountEntry> mount_table_parse(const std::string& mountinfo);

/* A file system of the kernel or of the system itself: a pseudo file system
 * (proc, sysfs, cgroup, devtmpfs, ...) or a tmpfs at or under /run or /dev.
 * The automatic map gives none of them a letter, and a mount point of one
 * inside a drive is a directory with the system bit, like the mount point of
 * another drive: entered by Enter, never followed by the tree scan. */
bool system_file_system(const std::string& type, const std::string& mount_point);

/* One of the kernel's pseudo file systems, wherever it is mounted. */
bool pseudo_file_system(const std::string& type);

bool remote_file_system(const std::string& type);  /* nfs, cifs, sshfs, 9p, ... */
bool cd_file_system(const std::string& type);      /* iso9660, udf, an ISO image on FUSE */

/* A file system whose reads may not return for as long as it likes: one
 * served by a process (FUSE) or over a network.  The scan's reads of its
 * directories are made by reader processes (slow_reads.h). */
bool reads_may_hang_on(const std::string& type);

/* Where removable media are mounted: at or below /media, /mnt or
 * /run/media/USER for this user's name (none when user is empty). */
bool removable_place(const std::string& mount_point, const std::string& user);

/* A mount that holds the user's data, which the automatic drive map
 * gives a letter: a real file system, not a bind-mounted file, at a path
 * that the drive map's text can hold (none of ';', ':' and a newline),
 * not below /proc, /sys, /dev, /run (but for /run/media/USER) or /snap. */
bool user_data_mount(const MountEntry& mount, const std::string& user);

/* The name of the user the process runs as, by the password database;
 * empty when it has none. */
std::string running_user_name();

/* The mount points in a mountinfo text, in mount order, with their escapes
 * decoded: of every file system, or of the system file systems only. */
std::vector<std::string> mount_points(const std::string& mountinfo, bool system_only);

/* The type of the file system that holds path (absolute, canonical) by a
 * mountinfo text: that of the deepest mount point at or above it, the
 * latest mounted where two are the same; empty when none is. */
std::string mount_type_at(const std::string& mountinfo, const std::string& path);
