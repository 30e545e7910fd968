// SPDX-License-Identifier: MIT
/* The mount table's lines and the tables of file-system types. */
#include "platform/machine/base/mount_table.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

namespace {

/* File systems of the kernel and the system, never the user's data. */
constexpr const char* pseudo_types[] = {
    "proc",     "sysfs",     "cgroup",   "cgroup2",    "devtmpfs",    "devpts",     "mqueue",
    "securityfs", "debugfs", "tracefs",  "pstore",     "bpf",         "hugetlbfs",  "configfs",
    "fusectl",  "autofs",    "binfmt_misc", "nsfs",    "rpc_pipefs",  "efivarfs",   "selinuxfs",
    "ramfs",    "squashfs",  "fuse.gvfsd-fuse", "fuse.portal", "overlay_internal", "shm",
};

constexpr const char* remote_types[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "afs", "ceph"};
constexpr const char* cdrom_types[] = {"iso9660", "udf", "fuse.fuseiso"};

/* Where a tmpfs is the system's own (runtime state, shared memory). */
constexpr const char* system_tmpfs_prefixes[] = {"/run", "/dev"};

/* Mount points of the system rather than the user's data. */
constexpr const char* system_prefixes[] = {"/proc", "/sys", "/dev", "/run", "/snap"};

/* Where removable media are mounted, by hand or by the desktop. */
constexpr const char* removable_prefixes[] = {"/media", "/mnt"};

// N is deduced from the array itself, so the lists need no end marker or separate count. The match
// is exact and case-sensitive.
template <size_t N>
bool in_list(const char* const (&list)[N], const std::string& word) {
    for (const char* item : list)
        if (word == item) return true;
    return false;
}

// Matches whole path components: "/run" covers "/run" and "/run/user" but not "/runner". A prefix
// of "/" covers only "/" itself, which is why mount_type_at treats the root mount separately.
bool under(const std::string& path, const std::string& prefix) {
    size_t n = prefix.size();
    return path.compare(0, n, prefix) == 0 && (path.size() == n || path[n] == '/');
}

/* mountinfo escapes blanks, tabs, newlines and backslashes as \ooo. */
std::string unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A first digit of at most 3 keeps the value within one byte: \040 gives 0*64 + 4*8 + 0 =
        // 32, a blank. A backslash without three such digits after it is copied as it stands.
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

/* The mount of one mountinfo line; false for a line that is not one. */
bool mount_of_line(const std::string& line, MountEntry* out) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    std::string word;
    while (fields >> word) words.push_back(word);
    size_t dash = 0;
    // The number of optional fields before the lone "-" varies, so the type is found from the dash
    // and not at a fixed index. In "25 1 8:1 / /home rw shared:1 - ext4 /dev/sda1 rw" the dash is
    // word 7 and the type word 8.
    for (size_t i = 6; i < words.size(); ++i) {
        if (words[i] == "-") {
            dash = i;
            break;
        }
    }
    if (words.size() < 7 || dash == 0 || dash + 1 >= words.size()) return false;
    out->id = words[0];
    // Unescaping has to follow the split into words, or a mount point with a blank in it would
    // break into two fields.
    out->point = unescape(words[4]);
    while (out->point.size() > 1 && out->point.back() == '/') out->point.pop_back();
    out->type = words[dash + 1];
    return !out->point.empty() && out->point[0] == '/';
}

}  // namespace

std::vector<MountEntry> mount_table_parse(const std::string& mountinfo) {
    std::vector<MountEntry> mounts;
    std::istringstream lines(mountinfo);
    std::string line;
    MountEntry entry;
    while (std::getline(lines, line))
        if (mount_of_line(line, &entry)) mounts.push_back(entry);
    return mounts;
}

bool pseudo_file_system(const std::string& type) {
    return in_list(pseudo_types, type);
}

bool system_file_system(const std::string& type, const std::string& mount_point) {
    if (pseudo_file_system(type)) return true;
    if (type != "tmpfs") return false;
    for (const char* prefix : system_tmpfs_prefixes)
        if (under(mount_point, prefix)) return true;
    return false;
}

bool remote_file_system(const std::string& type) {
    return in_list(remote_types, type);
}

bool cd_file_system(const std::string& type) {
    return in_list(cdrom_types, type);
}

bool reads_may_hang_on(const std::string& type) {
    // rfind from position 0 can match only at the start, so this tests for the prefix "fuse." and
    // takes in every FUSE subtype.
    return type == "fuse" || type == "fuseblk" || type.rfind("fuse.", 0) == 0 || remote_file_system(type);
}

bool removable_place(const std::string& mount_point, const std::string& user) {
    for (const char* prefix : removable_prefixes)
        if (under(mount_point, prefix)) return true;
    // An empty name would turn the prefix into "/run/media/", and one with a slash would reach
    // below a single user's directory, so neither is used.
    return !user.empty() && user.find('/') == std::string::npos && under(mount_point, "/run/media/" + user);
}

bool user_data_mount(const MountEntry& mount, const std::string& user) {
    const std::string& point = mount.point;
    if (point.find_first_of(";:\n") != std::string::npos) return false;
    bool removable = removable_place(point, user);
    // In a removable place only the pseudo types are refused, so a tmpfs on /mnt/work is kept
    // while one on /run/work is dropped.
    if (removable ? pseudo_file_system(mount.type) : system_file_system(mount.type, point)) return false;
    // /run/media/<user> lies under /run, so the removable test has to override this list.
    for (const char* prefix : system_prefixes)
        if (under(point, prefix) && !removable) return false;
    struct stat st;
    // Only a successful stat that shows something other than a directory drops the mount; one that
    // cannot be examined stays in.
    return stat(point.c_str(), &st) != 0 || S_ISDIR(st.st_mode);  /* not a bind-mounted file */
}

std::string running_user_name() {
    char buffer[4096];
    struct passwd entry;
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, and then only found tells. The empty
    // name makes removable_place skip its /run/media test.
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found) return "";
    // pw_name points into the local buffer; the returned string is a copy that outlives it.
    return found->pw_name;
}

std::vector<std::string> mount_points(const std::string& mountinfo, bool system_only) {
    std::vector<std::string> points;
    for (const MountEntry& mount : mount_table_parse(mountinfo))
        if (!system_only || system_file_system(mount.type, mount.point)) points.push_back(mount.point);
    return points;
}

std::string mount_type_at(const std::string& mountinfo, const std::string& path) {
    std::string found;
    size_t deepest = 0;
    bool any = false;
    for (const MountEntry& mount : mount_table_parse(mountinfo)) {
        if (mount.point != "/" && !under(path, mount.point)) continue;
        size_t depth = mount.point == "/" ? 0 : mount.point.size();
        // Equal depth does not skip, so of two mounts on the same point the later line wins, as it
        // covers the earlier one. For /home/ann/x, mounts on /, /home and /home/ann have depths 0,
        // 5 and 9, and the last gives the type. With no match the result is empty.
        if (any && depth < deepest) continue;
        found = mount.type;
        deepest = depth;
        any = true;
    }
    return found;
}
