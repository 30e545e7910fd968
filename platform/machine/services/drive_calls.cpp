// SPDX-License-Identifier: MIT
/* The drive and directory calls: the current drive, each drive's current
 * directory (kept as host names and 8.3 names), a path's existence and its
 * host form.  The process cwd follows the current drive's directory, so
 * that it is right when the program ends. */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/disk.h"
#include "platform/error_codes.h"
#include "platform/machine/base/host_errors.h"
#include "platform/machine/dirs/disk_image.h"
#include "platform/machine/dirs/drive_backend.h"
#include "platform/machine/paths/dos_path.h"
#include "platform/machine/services/current_dir.h"
#include "platform/machine/services/drive_service.h"
#include "platform/machine/services/mount_follow.h"
#include "platform/machine/state/critical.h"
#include "platform/machine/state/machine_state.h"
#include "platform/machine_hooks.h"

const char* plat_drive_host_root(int drive) {
    if (drive < 0 || drive >= 26 || !machine_state().drives[drive].mapped) return nullptr;
    const DriveSlot& slot = machine_state().drives[drive];
    return slot.backend ? slot.source.c_str() : slot.root.c_str();
}

/* A DOS path's host path, the last component used as given, else the
 * path as a directory ("C:\DIR\", "C:\"). */
static const char* host_path_of(const char* dos_path, PathUse use) {
    static std::string result;
    int saved = errno;
    DosTarget target;
    if (dos_parse(dos_path, PathUse::directory, &target.path) == 0 && drive_backend(target.path.drive)) {
        errno = ERR_PATH_NOT_FOUND;  /* inside a disk image */
        return nullptr;
    }
    int code = dos_resolve(dos_path, use, &target);
    if (code == ERR_PATH_NOT_FOUND || code == ERR_NO_SUCH_FILE) {
        int again = dos_resolve(dos_path, PathUse::directory, &target);
        if (again == 0) code = 0;
    }
    if (code) {
        errno = code;
        return nullptr;
    }
    errno = saved;
    result = target.host;
    return result.c_str();
}

const char* sys_drive_image(int drive, const char** medium) {
    static std::string text;
    if (drive < 0 || drive >= 26 || !drive_backend(drive)) return nullptr;
    int saved = errno;
    std::string label = drive_backend(drive)->label(drive);
    text = disk_image_fs_name(drive) + (label.empty() ? ", no label" : ", label " + label);
    errno = saved;
    if (medium) *medium = text.c_str();
    return machine_state().drives[drive].source.c_str();
}

const char* plat_host_path(const char* dos_path) { return host_path_of(dos_path, PathUse::new_ok); }

const char* sys_host_path(const char* dos_path) { return host_path_of(dos_path, PathUse::existing); }

int sys_get_drive() {
    return machine_state().current;
}

int sys_set_drive(int drive) {
    int saved = errno;
    mount_follow_check();  /* a medium put in since gets its letter before it is asked for */
    MachineState& m = machine_state();
    if (drive >= 0 && drive < m.letters && drive_exists(drive)) {
        if (drive != m.current) m.in_start_dir = false;
        m.current = drive;
        const DriveSlot& slot = m.drives[drive];
        if (slot.mapped) {
            m.cwd_lost = false;
            if (chdir(drive_host_cwd(slot).c_str()) != 0) { /* the error comes on the next access */ }
        }
    }
    errno = saved;
    return m.letters;
}

/* sys_chdir on a drive with a back end of its own: the directory entered
 * is its names, with no host directory behind them. */
int table_enter(DosTarget& target) {
    const DosPath& path = target.path;
    if (int host_errno = drive_backend(path.drive)->open_dir(path.drive, path.dir))
        return critical_for_host(host_errno, path.drive, HostAccess::read, true);
    target.dos_names.clear();
    for (size_t i = 0; i < path.depth(); ++i) target.dos_names.emplace_back(path.name(i));
    target.host_names = target.dos_names;
    return 0;
}

/* sys_chdir on host directories: the walk's directory, which the process
 * enters too when it is on the current drive. */
int host_enter(DosTarget& target) {
    int code = dos_resolve_parsed(PathUse::directory, &target);
    if (!code && target.path.drive == machine_state().current && fchdir(target.dir->fd) != 0) code = ERR_PATH_NOT_FOUND;
    return code;
}

/* A table's directories do not go away under the machine. */
bool table_cwd_gone(const MachineState&, bool) {
    return false;
}

bool host_cwd_gone(const MachineState& m, bool named) {
    const DriveSlot& slot = m.drives[m.current];
    if (!slot.mapped) return false;
    struct stat st;
    return m.cwd_lost || (!named && (stat(drive_host_cwd(slot).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)));
}

char* sys_get_cwd(char* buffer, int size) {
    int saved = errno;
    MachineState& m = machine_state();
    if (!buffer || size <= 0) {
        errno = ERR_INVALID_ARGUMENT;
        return nullptr;
    }
    bool named = follow_start_dir(m);
    const DriveSlot& slot = m.drives[m.current];
    if (drive_service(m.current).cwd_gone(m, named)) {
        errno = ERR_PATH_NOT_FOUND;
        return nullptr;
    }
    std::string text = dos_dir_text(m.current, slot.cwd_dos);
    if (text.size() + 1 > static_cast<size_t>(size)) {
        errno = ERR_RESULT_TOO_LARGE;
        return nullptr;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    errno = saved;
    return buffer;
}

int sys_chdir(const char* path) {
    int saved = errno;
    DosTarget target;
    int code = dos_parse(path, PathUse::directory, &target.path);
    if (!code) code = drive_service(target.path).enter(target);
    if (code) {
        errno = code;
        return -1;
    }
    MachineState& m = machine_state();
    DriveSlot& slot = m.drives[target.path.drive];
    slot.cwd = target.host_names;
    slot.cwd_dos = target.dos_names;
    if (target.path.drive == m.current) {
        m.cwd_lost = false;
        m.in_start_dir = false;
    }
    errno = saved;
    return 0;
}

/* sys_file_exists on a drive with a back end of its own: the directory,
 * then the entry named in it. */
int table_exists(DosTarget& target) {
    const DosPath& path = target.path;
    const DriveBackend& backend = *drive_backend(path.drive);
    if (int host_errno = backend.open_dir(path.drive, path.dir))
        return critical_for_host(host_errno, path.drive, HostAccess::read, true);
    DriveEntry entry;
    int host_errno = path.last.empty() ? 0 : backend.stat(path.drive, path.dir, path.last, &entry);
    return host_errno ? critical_for_host(host_errno, path.drive, HostAccess::read) : 0;
}

int host_exists(DosTarget& target) {
    return dos_resolve_parsed(PathUse::existing, &target);
}

int sys_file_exists(const char* path) {
    int saved = errno;
    DosTarget target;
    int code = dos_parse(path, PathUse::existing, &target.path);
    if (!code) code = drive_service(target.path).exists(target);
    if (code) {
        errno = code;
        return 0;
    }
    errno = saved;
    return 1;
}
