// SPDX-License-Identifier: MIT
/* Drive maps: the OSTREL_DRIVES text ("C=/srv;D=/mnt/cd:cdrom") parsed
 * into entries, and the automatic map made from a /proc/self/mountinfo
 * text (C: = "/", then further real mounts in mount order). */
#pragma once

#include <string>
#include <vector>

#include "platform/machine/state/machine_state.h"

struct DriveMapEntry {
    int drive;  /* 0 = A: */
    std::string root;  /* a host directory, or a disk image file */
    DriveKind kind;
    bool image = false;  /* root is a regular file: a disk image */
    int partition = 0;   /* "IMAGE#N": its Nth partition; 0: the first FAT one */
};

/* False with a message in why for a malformed map (bad letter, relative
 * path, unknown kind, a letter given twice).  A path naming a regular
 * file, relative or not, is a disk image, "IMAGE#N" its Nth partition. */
bool parse_drive_map(const std::string& text, std::vector<DriveMapEntry>* out, std::string* why);

std::string drive_map_from_mountinfo(const std::string& mountinfo);

/* A file system of the kernel or of the system itself: a pseudo file system
 * (proc, sysfs, cgroup, devtmpfs, ...) or a tmpfs at or under /run or /dev.
 * The automatic map gives none of them a letter, and a mount point of one
 * inside a drive is a directory with the system bit, like the mount point of
 * another drive: entered by Enter, never followed by the tree scan. */
bool system_file_system(const std::string& type, const std::string& mount_point);

/* The mount points in a mountinfo text, in mount order, with their escapes
 * decoded: of every file system, or of the system file systems only. */
std::vector<std::string> mount_points(const std::string& mountinfo, bool system_only);

/* The type of the file system that holds path (absolute, canonical) by a
 * mountinfo text: that of the deepest mount point at or above it, the
 * latest mounted where two are the same; empty when none is. */
std::string mount_type_at(const std::string& mountinfo, const std::string& path);

/* A file system whose reads may not return for as long as it likes: one
 * served by a process (FUSE) or over a network.  The scan's reads of its
 * directories are made by reader processes (slow_reads.h). */
bool reads_may_hang_on(const std::string& type);
