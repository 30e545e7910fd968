// SPDX-License-Identifier: MIT
/* The machine's state (machine_state.h): the one record, the drive
 * questions every rank asks of it, host path joins, and the soft limit of
 * open files as set-up raised it and as a child about to exec wants it. */
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/machine/state/machine_state.h"

namespace {

/* The read-ahead keeps directories open by the thousand; the soft limit
 * of open files is commonly 1,024 only for the sake of select(), which
 * the machine never uses, so it goes up to what the hard limit allows. */
rlim_t open_files_found = 0;  /* the soft limit before it was raised */
bool open_files_raised = false;

}  // namespace

void open_file_limit_raise() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
    if (limit.rlim_cur >= wanted) return;
    if (!open_files_raised) open_files_found = limit.rlim_cur;
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) open_files_raised = true;
}

void open_file_limit_as_found() {
    struct rlimit limit;
    if (!open_files_raised || getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = open_files_found;
    setrlimit(RLIMIT_NOFILE, &limit);
}

MachineState& machine_state() {
    static MachineState state;
    return state;
}

void mount_point_add(MachineState& m, const std::string& point) {
    m.mount_points.insert(point);
    size_t slash = point.rfind('/');
    m.mount_parents.insert(point.substr(0, slash == 0 ? 1 : slash));
}

/* Below the root of a host drive (a drive's own root is not a mount
 * point inside it). */
static bool inside_a_drive(const MachineState& m, const std::string& point) {
    for (const DriveSlot& slot : m.drives)
        if (slot.mapped && !slot.backend && point != slot.root && path_under(point, slot.root)) return true;
    return false;
}

void mount_points_note(MachineState& m, const std::vector<std::string>& points) {
    m.mount_points.clear();
    m.mount_parents.clear();
    for (const DriveSlot& slot : m.drives)
        if (slot.mapped && !slot.backend && slot.root != "/") mount_point_add(m, slot.root);
    for (const std::string& point : points)
        if (inside_a_drive(m, point)) mount_point_add(m, point);
}

bool drive_exists(int drive) {
    if (drive < 0 || drive >= 26) return false;
    return drive < 2 || machine_state().drives[drive].mapped;
}

bool path_under(const std::string& path, const std::string& root) {
    if (root == "/") return path[0] == '/';
    return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

std::string host_join(const std::string& dir, std::string_view name) {
    std::string path;
    path.reserve(dir.size() + name.size() + 1);
    path = dir == "/" ? "" : dir;
    path += '/';
    path += name;
    return path;
}

std::string drive_host_cwd(const DriveSlot& slot) {
    std::string path = slot.root;
    for (const std::string& name : slot.cwd) path = host_join(path, name);
    return path;
}
