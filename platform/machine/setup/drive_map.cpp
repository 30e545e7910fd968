// SPDX-License-Identifier: MIT
/* Drive maps.  The OSTREL_DRIVES form is "L=/abs/path[:kind]" entries
 * joined by ';'.  The automatic map reads a mountinfo text: C: is "/", and
 * every further real file system (not the kernel's pseudo file systems, not
 * system tmpfs under /run, /dev, /sys or /proc, not a bind-mounted file)
 * takes the next letter in mount order, up to Z:.  The same table of system
 * file systems names the mount points inside drives that are not followed
 * where the drives are mapped by hand. */
#include "platform/machine/setup/drive_map.h"

#include <sys/stat.h>

#include <cstring>
#include <sstream>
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

/* File systems of the kernel and the system, never the user's data. */
constexpr const char* pseudo_types[] = {
    "proc",     "sysfs",     "cgroup",   "cgroup2",    "devtmpfs",    "devpts",     "mqueue",
    "securityfs", "debugfs", "tracefs",  "pstore",     "bpf",         "hugetlbfs",  "configfs",
    "fusectl",  "autofs",    "binfmt_misc", "nsfs",    "rpc_pipefs",  "efivarfs",   "selinuxfs",
    "ramfs",    "squashfs",  "fuse.gvfsd-fuse", "fuse.portal", "overlay_internal", "shm",
};

constexpr const char* remote_types[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "afs", "ceph"};
constexpr const char* cdrom_types[] = {"iso9660", "udf"};

/* Mount points of the system rather than the user's data. */
constexpr const char* system_prefixes[] = {"/proc", "/sys", "/dev", "/run", "/snap"};

/* Where a tmpfs is the system's own (runtime state, shared memory). */
constexpr const char* system_tmpfs_prefixes[] = {"/run", "/dev"};

template <size_t N>
bool in_list(const char* const (&list)[N], const std::string& word) {
    for (const char* item : list)
        if (word == item) return true;
    return false;
}

bool under(const std::string& path, const char* prefix) {
    size_t n = std::strlen(prefix);
    return path.compare(0, n, prefix) == 0 && (path.size() == n || path[n] == '/');
}

/* mountinfo escapes blanks, tabs, newlines and backslashes as \ooo. */
std::string unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::string trim_root(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

/* The mount point and file-system type of one mountinfo line; false for a
 * line that is not one. */
bool mount_of_line(const std::string& line, std::string* point, std::string* type) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    std::string word;
    while (fields >> word) words.push_back(word);
    size_t dash = 0;
    for (size_t i = 6; i < words.size(); ++i) {
        if (words[i] == "-") {
            dash = i;
            break;
        }
    }
    if (words.size() < 7 || dash == 0 || dash + 1 >= words.size()) return false;
    *point = trim_root(unescape(words[4]));
    *type = words[dash + 1];
    return !point->empty() && (*point)[0] == '/';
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

bool system_file_system(const std::string& type, const std::string& mount_point) {
    if (in_list(pseudo_types, type)) return true;
    if (type != "tmpfs") return false;
    for (const char* prefix : system_tmpfs_prefixes)
        if (under(mount_point, prefix)) return true;
    return false;
}

std::vector<std::string> mount_points(const std::string& mountinfo, bool system_only) {
    std::vector<std::string> points;
    std::istringstream lines(mountinfo);
    std::string line, point, type;
    while (std::getline(lines, line))
        if (mount_of_line(line, &point, &type) && (!system_only || system_file_system(type, point)))
            points.push_back(point);
    return points;
}

std::string mount_type_at(const std::string& mountinfo, const std::string& path) {
    std::istringstream lines(mountinfo);
    std::string line, point, type, found;
    size_t deepest = 0;
    bool any = false;
    while (std::getline(lines, line)) {
        if (!mount_of_line(line, &point, &type)) continue;
        if (point != "/" && !under(path, point.c_str())) continue;
        size_t depth = point == "/" ? 0 : point.size();
        if (any && depth < deepest) continue;
        found = type;
        deepest = depth;
        any = true;
    }
    return found;
}

bool reads_may_hang_on(const std::string& type) {
    return type == "fuse" || type == "fuseblk" || type.rfind("fuse.", 0) == 0 || in_list(remote_types, type);
}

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

std::string drive_map_from_mountinfo(const std::string& mountinfo) {
    std::string map = "C=/";
    std::unordered_set<std::string> taken = {"/"};
    int next = 3;
    std::istringstream lines(mountinfo);
    std::string line, point, type;
    while (next < 26 && std::getline(lines, line)) {
        if (!mount_of_line(line, &point, &type)) continue;
        if (system_file_system(type, point)) continue;
        if (point.find_first_of(";:\n") != std::string::npos) continue;
        bool system = false;
        for (const char* prefix : system_prefixes) system = system || under(point, prefix);
        if (system || taken.count(point)) continue;
        struct stat st;
        if (stat(point.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) continue;  /* a bind-mounted file */
        taken.insert(point);
        map += ';';
        map += static_cast<char>('A' + next++);
        map += '=';
        map += point;
        if (in_list(remote_types, type)) map += ":remote";
        if (in_list(cdrom_types, type)) map += ":cdrom";
    }
    return map;
}
