// SPDX-License-Identifier: MIT
/* Drive maps: the OSTREL_DRIVES text ("C=/srv;D=/mnt/cd:cdrom") parsed
 * into entries, and the automatic map made from a /proc/self/mountinfo
 * text (C: = "/", the fixed drives, then the removable media).  The mount
 * table's own rules are base/mount_table.h's. */
#pragma once

#include <string>
#include <vector>

#include "platform/machine/base/mount_table.h"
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

/* The automatic map of a mountinfo text: C: = "/", then the fixed drives
 * (every further real file system) in mount order, then the removable
 * media (mounts at the places of removable_place, for user) in the byte
 * order of their mount points, up to Z:. */
std::string drive_map_from_mountinfo(const std::string& mountinfo, const std::string& user);

