// SPDX-License-Identifier: MIT
/* The emulated machine's set-up and shut-down: the drive map (OSTREL_DRIVES
 * or the mount table), the settings read once, the drives placed with the
 * mount points inside them, the start-up directory made the current
 * drive's, a drive added for the current directory, and why the program
 * cannot start where it is.  What is dropped, and in which order, is
 * machine_reset's (machine_reset.h); the drive and directory calls that
 * read and change the current directory are drive_calls.cpp's. */
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/machine/dirs/image_drive.h"
#include "platform/machine/dirs/read_ahead.h"
#include "platform/machine/paths/dos_path.h"
#include "platform/machine/setup/drive_map.h"
#include "platform/machine/setup/drive_services.h"
#include "platform/machine/setup/machine_reset.h"
#include "platform/machine/state/heap_limit.h"
#include "platform/machine/base/worker_pool.h"
#include "platform/machine/paths/log_place.h"
#include "platform/machine/services/current_dir.h"
#include "platform/machine/services/mount_follow.h"
#include "platform/machine_hooks.h"
#include "platform/machine_setup.h"
#include "platform/machine/state/machine_state.h"
#include "platform/machine/services/printer.h"
#include "platform/machine/base/start_dir.h"
#include "platform/message_text.h"

namespace {

/* The buffer the program reads its start-up directory into, NUL included. */
constexpr int DOS_PATH_MAX = 80;

std::string setup_message;
std::string treelog_dir;  /* OSTREL_TREELOG_DIR made absolute */

std::string canonical(const std::string& path) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer)) return buffer;
    return path;
}

std::string host_mountinfo() {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/* The exit directory into OSTREL_LASTDIR's file, a regular file or a new
 * one only: a FIFO without a reader would hold the exit, and a FIFO or a
 * device gets nothing.  Opened without waiting, and checked once open. */
void write_lastdir(const std::string& file, const std::string& dir) {
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) == 0) {
        std::string line = dir + "\n";
        for (size_t done = 0; done < line.size();) {
            ssize_t n = write(fd, line.data() + done, line.size() - done);
            if (n <= 0 && errno != EINTR) break;
            if (n > 0) done += static_cast<size_t>(n);
        }
    }
    close(fd);
}

/* Mounts a disk image as drive; false with the message when the file
 * holds none that is known. */
bool place_image(int drive, const std::string& path, int partition, bool* floppy) {
    DiskImageProbe probe = image_drive_mount(drive, canonical(path), partition);
    if (floppy) *floppy = probe.floppy;
    if (!probe.ok) setup_message = shown_path(path) + ": not a disk image that can be read: " + probe.found;
    return probe.ok;
}

/* The drive slots of the map's entries and the mount points inside them;
 * the highest drive mapped, -1 when an image cannot be read. */
int place_drives(MachineState& m, const std::vector<DriveMapEntry>& entries, const MachineOptions& options,
                 const std::string& mount_table) {
    int highest = 0;
    for (const DriveMapEntry& e : entries) {
        if (e.image && !place_image(e.drive, e.root, e.partition, nullptr)) return -1;
        highest = std::max(highest, e.drive);
        if (e.image) continue;
        DriveSlot& slot = m.drives[e.drive];
        slot.mapped = true;
        slot.automatic = options.automatic_drives;
        slot.removable = options.automatic_drives && removable_place(e.root, m.user_name);
        slot.kind = e.kind;
        slot.root = canonical(e.root);
        slot.reads_may_hang = e.kind == DriveKind::remote || reads_may_hang_on(mount_type_at(mount_table, slot.root));
    }
    /* The automatic drives are file systems: every mount point inside one
     * is the end of it, a drive of its own or not (a path the map cannot
     * hold, a mount past Z:).  A drive mapped by hand ends only at another
     * drive and at the system's file systems. */
    mount_points_note(m, mount_points(mount_table, !options.automatic_drives));
    return highest;
}

/* A disk image given to start in: a floppy-sized one as A: where A: is
 * free, else the first free letter from C: on; the current drive, at its
 * root.  -1 when there is no free letter or the image cannot be read. */
int place_start_image(MachineState& m, const std::string& path) {
    int drive = -1;
    for (int d = 2; d < 26 && drive < 0; ++d)
        if (!m.drives[d].mapped) drive = d;
    bool floppy = false;
    if (drive < 0) setup_message = shown_path(path) + ": no free drive letter for the image";
    if (drive < 0 || !place_image(drive, path, 0, &floppy)) return -1;
    if (floppy && !m.drives[0].mapped) {
        image_drive_unmount(drive);
        drive = 0;
        if (!place_image(drive, path, 0, nullptr)) return -1;
    }
    m.letters = std::max(m.letters, drive + 1);
    m.current = drive;
    m.cwd_lost = false;
    return drive;
}

bool failed(const char** why) {
    if (why) *why = setup_message.c_str();
    return false;
}

bool is_file(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

/* start_arg: the directory the program was given to start in, which it
 * must enter (else the set-up fails naming it), or a disk image to start
 * in; null when there is none. */
bool setup(const std::string& map_text, const std::string& host_cwd, const char* start_arg,
           const MachineOptions& options, PrinterSetting printer, const char* charset, const char** why) {
    std::vector<DriveMapEntry> entries;
    std::string message;
    if (!parse_drive_map(map_text, &entries, &message)) {
        setup_message = "OSTREL_DRIVES: " + message;
        if (why) *why = setup_message.c_str();
        return false;
    }
    if (!printer_charset_parse(charset ? charset : "", &printer.charset)) {
        setup_message = "OSTREL_PRINTER_CHARSET: unknown character set \"" + message_text(charset) +
                        "\" (utf-8, cp437 or ascii)";
        if (why) *why = setup_message.c_str();
        return false;
    }
    const char* start_image = is_file(start_arg) ? start_arg : nullptr;
    if (start_image) start_arg = nullptr;
    StartDir start = enter_start_dir(start_image ? "" : host_cwd);
    if (start_arg != nullptr && start.error != 0) {
        setup_message = shown_path(start_arg) + ": " + std::strerror(start.error);
        if (why) *why = setup_message.c_str();
        return false;
    }
    machine_reset(ResetOccasion::setup);
    drive_services_setup();
    MachineState& m = machine_state();
    m = MachineState{};
    m.options = options;
    m.options.treelog_dir = m.options.state_home = m.options.home = nullptr;  // not kept: read here only
    m.options.mountinfo = m.options.user_name = nullptr;
    m.log_dir = log_place_dir(options, &m.log_dir_forced);
    heap_set_limit(options.heap_limit);
    int threads = options.threads;
    if (threads <= 0) worker_threads_setting(nullptr, &threads, &setup_message);
    worker_pool_configure(threads);
    if (threads > 1) {
        open_file_limit_raise();
        read_ahead_make_room();
    }
    m.user_name = options.user_name ? options.user_name : running_user_name();
    bool follow = options.follow_mounts && options.automatic_drives;
    std::string mount_table = options.mountinfo ? options.mountinfo : follow ? mount_watch_open() : host_mountinfo();
    int highest = place_drives(m, entries, options, mount_table);
    if (highest < 0) return failed(why);
    m.letters = options.letters > 0 ? options.letters : std::max(5, highest + 1);
    mount_follow_start(mount_table, follow);
    m.start_host = start.path;
    if (start.error != 0) lose_cwd(m, start_problem(m, start));
    else place_cwd(m, start.path);
    if (start_image && place_start_image(m, start_image) < 0) return failed(why);
    m.in_start_dir = !m.cwd_lost && !start_image;
    printer_setup(printer);
    return true;
}

}  // namespace

void plat_machine_prepare() {
    int saved = errno;
    open_file_limit_raise();
    read_ahead_make_room();
    errno = saved;
}

bool plat_machine_setup(const char* drive_map, const char* host_cwd, const MachineOptions& options,
                        const char** why) {
    int saved = errno;
    PrinterSetting printer = printer_setting_of(options.printer_queue ? nullptr : options.printer ? options.printer : "");
    bool ok = setup(drive_map ? drive_map : "", host_cwd ? host_cwd : "", nullptr, options, printer,
                    options.printer_charset, why);
    errno = saved;
    return ok;
}

bool plat_machine_init(const char** why, const char* start_dir) {
    int saved = errno;
    const char* drives = std::getenv("OSTREL_DRIVES");
    MachineOptions options;
    if (!heap_limit_setting(std::getenv("OSTREL_HEAP_LIMIT"), &options.heap_limit, &setup_message)) {
        if (why) *why = setup_message.c_str();
        errno = saved;
        return false;
    }
    if (!worker_threads_setting(std::getenv("OSTREL_THREADS"), &options.threads, &setup_message)) {
        if (why) *why = setup_message.c_str();
        errno = saved;
        return false;
    }
    options.treelog_dir = std::getenv("OSTREL_TREELOG_DIR");
    options.state_home = std::getenv("XDG_STATE_HOME");
    options.home = std::getenv("HOME");
    std::string map;
    if (drives && *drives) {
        map = drives;
    } else {
        options.automatic_drives = options.follow_mounts = true;
        map = drive_map_from_mountinfo(host_mountinfo(), running_user_name());
    }
    char buffer[PATH_MAX];
    std::string cwd = getcwd(buffer, sizeof buffer) ? buffer : "/";
    /* Relative settings name files from the directory the program was
     * started from: the process cwd follows the emulated one later. */
    auto absolute = [&](std::string path) { return path.empty() || path[0] == '/' ? path : host_join(cwd, path); };
    /* Opened as given: a relative one from the process cwd itself, not
     * from its path, which another process may have changed meanwhile. */
    std::string start = start_dir != nullptr ? start_dir : "";  /* empty: the process's cwd */
    PrinterSetting printer = printer_setting_of(std::getenv("OSTREL_PRINTER"));
    if (printer.kind == PrinterKind::file) printer.target = absolute(printer.target);
    treelog_dir = options.treelog_dir && *options.treelog_dir ? absolute(options.treelog_dir) : "";
    options.treelog_dir = treelog_dir.c_str();
    bool ok = setup(map, start, start_dir, options, printer, std::getenv("OSTREL_PRINTER_CHARSET"), why);
    const char* lastdir = std::getenv("OSTREL_LASTDIR");
    if (ok && lastdir && *lastdir) machine_state().lastdir = absolute(lastdir);
    errno = saved;
    return ok;
}

void plat_machine_shutdown() {
    int saved = errno;
    machine_reset(ResetOccasion::shutdown);
    MachineState& m = machine_state();
    if (!m.lastdir.empty()) {
        const DriveSlot& slot = m.drives[m.current];
        char buffer[PATH_MAX];
        std::string dir = slot.mapped ? drive_host_cwd(slot) : (getcwd(buffer, sizeof buffer) ? buffer : "");
        write_lastdir(m.lastdir, dir);
    }
    errno = saved;
}

const char* plat_cwd_failure() {
    int saved = errno;
    static std::string text;
    MachineState& m = machine_state();
    if (m.drives[m.current].backend) return nullptr;  /* a disk image: at its root, where nothing is lost */
    bool named = follow_start_dir(m);
    const DriveSlot& slot = m.drives[m.current];
    std::string here = slot.mapped ? drive_host_cwd(slot) : "";
    struct stat st;
    int error = 0;
    if (!named && !m.cwd_lost && slot.mapped) error = stat(here.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    size_t length = m.cwd_lost || !slot.mapped ? 0 : dos_dir_text(m.current, slot.cwd_dos).size();
    errno = saved;
    if (m.cwd_lost && !m.cwd_lost_why.empty()) {
        text = m.cwd_lost_why;
    } else if (m.cwd_lost || !slot.mapped) {
        text = "the current directory is not on any drive: " + shown_path(m.start_host);
    } else if (error == EACCES || error == EPERM) {
        text = entry_problem(m, here, error);
    } else if (error != 0) {
        text = "the current directory cannot be read: " + shown_path(here);
    } else if (length >= static_cast<size_t>(DOS_PATH_MAX)) {
        text = "path too long (" + std::to_string(length) + " characters, at most " +
               std::to_string(DOS_PATH_MAX - 1) + "): " + shown_path(here);
    } else {
        return nullptr;
    }
    return text.c_str();
}

int plat_subst_cwd() {
    int saved = errno;
    MachineState& m = machine_state();
    const DriveSlot& here = m.drives[m.current];
    if (here.backend) {  /* a disk image is a drive of its own already */
        errno = saved;
        return m.current;
    }
    std::string root = m.cwd_lost || !here.mapped ? m.start_host : drive_host_cwd(here);
    int free_letter = -1;
    for (int d = 3; d < 26 && free_letter < 0; ++d)
        if (!m.drives[d].mapped) free_letter = d;
    if (free_letter < 0) {
        errno = saved;
        return -1;
    }
    machine_reset(ResetOccasion::new_drive);  /* before the mount points change: the read-ahead reads them */
    DriveSlot& slot = m.drives[free_letter];
    slot = DriveSlot{};
    slot.mapped = true;
    slot.kind = DriveKind::subst;
    slot.reads_may_hang = here.mapped && here.reads_may_hang;  /* its root lies on the current drive */
    slot.root = root;
    if (root != "/") mount_point_add(m, root);
    m.letters = std::max(m.letters, free_letter + 1);
    m.current = free_letter;
    m.cwd_lost = false;
    m.in_start_dir = false;
    errno = saved;
    return free_letter;
}

const char* plat_drive_map_from_mountinfo(const char* mountinfo_text, const char* user) {
    static std::string result;
    result = drive_map_from_mountinfo(mountinfo_text ? mountinfo_text : "", user ? user : running_user_name());
    return result.c_str();
}
