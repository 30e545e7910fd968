// SPDX-License-Identifier: MIT
/* The watch on the mount table and what follows a change of it: the
 * removable drives made ready or not ready, new media given letters, the
 * mount point sets made afresh (mount_follow.h). */
#include "platform/machine/services/mount_follow.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <vector>

#include "platform/machine/base/host_fd.h"
#include "platform/machine/base/mount_table.h"
#include "platform/machine/dirs/dir_engine.h"
#include "platform/machine/state/machine_state.h"
#include "platform/machine_hooks.h"

namespace {

struct Follow {
    HostFd watch;                  /* /proc/self/mountinfo, while the host's table is followed */
    bool following = false;
    std::string last;              /* the table applied last */
    std::unordered_map<std::string, std::string> media;  /* mount point -> mount id, in that table */
};

Follow& follow() {
    static Follow f;
    return f;
}

std::string read_table(int fd) {
    std::string text;
    if (lseek(fd, 0, SEEK_SET) != 0) return text;
    char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

DriveKind kind_of(const std::string& type) {
    if (remote_file_system(type)) return DriveKind::remote;
    return cd_file_system(type) ? DriveKind::cdrom : DriveKind::local;
}

/* The slot as the medium mounted at its root makes it; none: not ready. */
void set_medium(DriveSlot& slot, const MountEntry* mount) {
    slot.absent = mount == nullptr;
    if (!mount) return;
    slot.kind = kind_of(mount->type);
    slot.reads_may_hang = slot.kind == DriveKind::remote || reads_may_hang_on(mount->type);
}

bool has_slot(const MachineState& m, const std::string& root) {
    for (const DriveSlot& slot : m.drives)
        if (slot.mapped && !slot.backend && slot.root == root) return true;
    return false;
}

/* A medium at a place that had none: the lowest free letter from D: on,
 * none past Z:. */
void place_medium(MachineState& m, const MountEntry& mount) {
    int drive = 3;
    while (drive < 26 && m.drives[drive].mapped) ++drive;
    if (drive == 26) return;
    DriveSlot& slot = m.drives[drive];
    slot = DriveSlot{};
    slot.mapped = slot.automatic = slot.removable = true;
    slot.root = mount.point;
    set_medium(slot, &mount);
    m.letters = std::max(m.letters, drive + 1);
}

}  // namespace

std::string mount_watch_open() {
    Follow& f = follow();
    f.watch.reset(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    return f.watch ? read_table(f.watch.get()) : std::string();
}

void mount_follow_start(const std::string& table, bool follow_mounts) {
    Follow& f = follow();
    f.following = follow_mounts;
    f.last.clear();
    f.media.clear();
    if (!follow_mounts) {
        f.watch.reset();
        return;
    }
    mount_follow_apply(table);
}

void mount_follow_check() {
    Follow& f = follow();
    if (!f.following || !f.watch) return;
    int saved = errno;
    struct pollfd watch = {f.watch.get(), POLLPRI, 0};
    if (poll(&watch, 1, 0) == 1 && (watch.revents & (POLLPRI | POLLERR))) {
        std::string table = read_table(f.watch.get());
        if (!table.empty()) mount_follow_apply(table);  /* a read that failed takes no medium out */
    }
    errno = saved;
}

void mount_follow_apply(const std::string& table) {
    Follow& f = follow();
    if (!f.following || table == f.last) return;
    f.last = table;
    MachineState& m = machine_state();
    std::vector<MountEntry> mounts = mount_table_parse(table);
    std::unordered_map<std::string, const MountEntry*> media;  /* the latest mount at each place: the one seen */
    std::vector<const MountEntry*> fresh;                       /* places that had no medium, in mount order */
    std::vector<std::string> points;
    for (const MountEntry& mount : mounts) {
        if (m.options.automatic_drives || system_file_system(mount.type, mount.point)) points.push_back(mount.point);
        if (!removable_place(mount.point, m.user_name) || !user_data_mount(mount, m.user_name)) continue;
        auto known = f.media.find(mount.point);
        if (!media.count(mount.point) && (known == f.media.end() || known->second != mount.id)) fresh.push_back(&mount);
        media[mount.point] = &mount;
    }
    /* before the mount points change: the read-ahead reads them, and a
     * medium put back is another disk */
    dir_forget_all();
    for (DriveSlot& slot : m.drives) {
        if (!slot.mapped || !slot.removable) continue;
        auto at = media.find(slot.root);
        set_medium(slot, at == media.end() ? nullptr : at->second);
    }
    for (const MountEntry* mount : fresh)
        if (!has_slot(m, mount->point)) place_medium(m, *mount);
    mount_points_note(m, points);
    f.media.clear();
    for (const auto& [point, mount] : media) f.media[point] = mount->id;
}

void mount_follow_stop() {
    Follow& f = follow();
    f.watch.reset();
    f.following = false;
    f.last.clear();
    f.media.clear();
}

void plat_mount_table_changed(const char* mountinfo_text) {
    int saved = errno;
    mount_follow_apply(mountinfo_text ? mountinfo_text : "");
    errno = saved;
}
