// SPDX-License-Identifier: MIT
/* Drive maps.  The OSTREL_DRIVES form is "L=/abs/path[:kind]" entries
 * joined by ';'.  The automatic map reads a mountinfo text: C: is "/", and
 * every further real file system (not the kernel's pseudo file systems, not
 * system tmpfs under /run, /dev, /sys or /proc, not a bind-mounted file)
 * takes the next letter, up to Z:: first the fixed ones in mount order,
 * then those at the places of removable media by mount point. */
#include "platform/machine/setup/drive_map.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/message_text.h"
#include "platform/machine/base/ascii_upper.h"

namespace {

struct KindName {
    const char* name;
    DriveKind kind;
};
constexpr KindName kind_names[] = {
    {"cdrom", DriveKind::cdrom}, {"remote", DriveKind::remote}, {"shared", DriveKind::shared},
    {"subst", DriveKind::subst}, {"local", DriveKind::local},
};

std::string trim_root(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void append_drive(std::string* map, int drive, const MountEntry& mount) {
    *map += ';';
    *map += static_cast<char>('A' + drive);
    *map += '=';
    *map += mount.point;
    if (remote_file_system(mount.type)) *map += ":remote";
    if (cd_file_system(mount.type)) *map += ":cdrom";
}

/* A path to a regular file, with "#N" after it for a partition. */
bool image_entry(const std::string& path, DriveMapEntry* out) {
    std::string file = path;
    int partition = 0;
    size_t hash = path.rfind('#');
    if (hash != std::string::npos && hash + 1 < path.size() &&
        path.find_first_not_of("0123456789", hash + 1) == std::string::npos && path.size() - hash <= 3) {
        file = path.substr(0, hash);
        partition = std::stoi(path.substr(hash + 1));
    }
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out->root = file;
    out->image = true;
    out->partition = partition;
    return true;
}

}  // namespace

bool parse_drive_map(const std::string& text, std::vector<DriveMapEntry>* out, std::string* why) {
    out->clear();
    bool seen[26] = {};
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        char letter = ascii_upper(entry[0]);
        if (entry.size() < 3 || letter < 'A' || letter > 'Z' || entry[1] != '=') {
            *why = "drive map entry \"" + message_text(entry) + "\" is not of the form L=/path[:kind]";
            return false;
        }
        std::string path = entry.substr(2);
        DriveKind kind = DriveKind::local;
        size_t colon = path.rfind(':');
        if (colon != std::string::npos && path.find('/', colon) == std::string::npos) {
            std::string word = path.substr(colon + 1);
            bool known = false;
            for (const KindName& k : kind_names) {
                if (word == k.name) {
                    kind = k.kind;
                    known = true;
                }
            }
            if (!known) {
                *why = "drive map entry \"" + message_text(entry) + "\" names an unknown kind \"" + message_text(word) +
                       "\" (cdrom, remote, shared, subst)";
                return false;
            }
            path.erase(colon);
        }
        DriveMapEntry placed{letter - 'A', trim_root(path), kind};
        if (image_entry(path, &placed)) {
            path = placed.root;
        } else if (path.empty() || path[0] != '/') {
            *why = "drive map entry \"" + message_text(entry) + "\" needs an absolute host path";
            return false;
        }
        int drive = letter - 'A';
        if (seen[drive]) {
            *why = std::string("drive map names ") + letter + ": twice";
            return false;
        }
        seen[drive] = true;
        placed.root = trim_root(path);
        out->push_back(placed);
        if (end == text.size()) break;
    }
    if (out->empty()) {
        *why = "drive map names no drive";
        return false;
    }
    return true;
}

std::string drive_map_from_mountinfo(const std::string& mountinfo, const std::string& user) {
    std::string map = "C=/";
    std::unordered_set<std::string> taken = {"/"};
    std::vector<MountEntry> removable;
    int next = 3;
    for (const MountEntry& mount : mount_table_parse(mountinfo)) {
        if (taken.count(mount.point) || !user_data_mount(mount, user)) continue;
        taken.insert(mount.point);
        if (removable_place(mount.point, user)) removable.push_back(mount);
        else if (next < 26) append_drive(&map, next++, mount);
    }
    /* By path, not by when each was put in: the same media get the same
     * letters at every start. */
    std::sort(removable.begin(), removable.end(),
              [](const MountEntry& a, const MountEntry& b) { return a.point < b.point; });
    for (const MountEntry& mount : removable)
        if (next < 26) append_drive(&map, next++, mount);
    return map;
}
