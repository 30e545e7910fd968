/* Drive maps: the OSTREL_DRIVES text ("C=/srv;D=/mnt/cd:cdrom") parsed
 * into entries, and the automatic map made from a /proc/self/mountinfo
 * text (C: = "/", then further real mounts in mount order). */
#pragma once

#include <string>
#include <vector>

#include "platform/machine_state.h"

struct DriveMapEntry {
    int drive;  /* 0 = A: */
    std::string root;
    DriveKind kind;
};

/* False with a message in why for a malformed map (bad letter, relative
 * path, unknown kind, a letter given twice). */
bool parse_drive_map(const std::string& text, std::vector<DriveMapEntry>* out, std::string* why);

std::string drive_map_from_mountinfo(const std::string& mountinfo);
