// SPDX-License-Identifier: MIT
/* The current directory of a drive: placed, lost, followed while it is the
 * start-up one, and the messages that say why it cannot be entered
 * (current_dir.h). */
#include "platform/machine/services/current_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/dirs/dir_engine.h"
#include "platform/message_text.h"

namespace {

/* The 8.3 name of one host name in its directory; a directory that cannot
 * be listed leaves the name upper-cased. */
std::string short_of(const std::string& dir, const std::string& name) {
    int host_errno = 0;
    ListingRef listing = listing_cached(dir, &host_errno);
    if (listing)
        for (const HostEntry& e : listing->entries)
            if (e.host == name) return e.short_name;
    return ascii_upper(name);
}

}  // namespace

/* No current directory: the first drive from C: on is current, and why
 * (empty: not on any drive) is what sys_get_cwd's failure is named. */
void lose_cwd(MachineState& m, std::string why) {
    m.cwd_lost = true;
    m.cwd_lost_why = std::move(why);
    int drive = -1;
    for (int d = 2; d < 26 + 2 && drive < 0; ++d)
        if (m.drives[d % 26].mapped) drive = d % 26;
    m.current = drive < 0 ? 2 : drive;
}

/* Makes host_cwd the current directory of the drive whose root is its
 * longest prefix. */
void place_cwd(MachineState& m, const std::string& host_cwd) {
    int best = -1;
    size_t best_length = 0;
    for (int d = 0; d < 26; ++d) {
        const DriveSlot& slot = m.drives[d];
        if (!slot.mapped || !path_under(host_cwd, slot.root)) continue;
        if (best < 0 || slot.root.size() > best_length) {
            best = d;
            best_length = slot.root.size();
        }
    }
    if (best < 0) {
        lose_cwd(m, "");
        return;
    }
    m.current = best;
    DriveSlot& slot = m.drives[best];
    std::string dir = slot.root;
    std::string rest = host_cwd.substr(slot.root == "/" ? 1 : slot.root.size());
    std::stringstream parts(rest);
    std::string name;
    while (std::getline(parts, name, '/')) {
        if (name.empty()) continue;
        slot.cwd.push_back(name);
        slot.cwd_dos.push_back(short_of(dir, name));
        dir = host_join(dir, name);
    }
}

/* A path as a message shows it: escaped, and cut in its middle past
 * about two rows of a terminal (an argument can be thousands of bytes). */
std::string shown_path(const std::string& path) {
    return message_text(path);
}

/* A directory at or above path that cannot be entered, named: the first
 * one that may not be searched where permission is what failed. */
std::string entry_problem(const MachineState& m, const std::string& path, int error) {
    std::string closed = error == EACCES || error == EPERM ? first_closed_dir(path) : "";
    if (closed.empty()) closed = path;
    bool root = false;
    for (const DriveSlot& slot : m.drives) root = root || (slot.mapped && slot.root == closed);
    return std::string("cannot enter ") + (root ? "the drive root " : "") + shown_path(closed) + ": " +
           std::strerror(error);
}

/* Why the machine could not start in the directory it was to start in. */
std::string start_problem(const MachineState& m, const StartDir& start) {
    if (start.removed)
        return "the current directory has been removed" + (start.path.empty() ? "" : ": " + shown_path(start.path));
    if (start.path.empty())
        return std::string("the path of the current directory cannot be read: ") +
               std::strerror(start.error == ERANGE ? ENAMETOOLONG : start.error);
    return entry_problem(m, start.path, start.error);
}

/* Until the program changes the current directory, it is the directory
 * the machine started in (the process cwd), wherever another process
 * moves it: a path of it that no longer names it is read again.  True
 * when the current path has just been found to name it. */
bool follow_start_dir(MachineState& m) {
    if (!m.in_start_dir) return false;
    DriveSlot& slot = m.drives[m.current];
    struct stat here, named;
    if (stat(".", &here) != 0) return false;
    if (stat(drive_host_cwd(slot).c_str(), &named) == 0 && named.st_dev == here.st_dev && named.st_ino == here.st_ino)
        return true;
    StartDir start = enter_start_dir("");
    if (start.removed) {
        m.cwd_lost = true;
        m.cwd_lost_why = start_problem(m, start);
    }
    if (start.error != 0) return false;
    slot.cwd.clear();
    slot.cwd_dos.clear();
    m.start_host = start.path;
    place_cwd(m, start.path);
    m.in_start_dir = !m.cwd_lost;
    return m.in_start_dir;
}
