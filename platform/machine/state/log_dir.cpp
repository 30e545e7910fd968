// SPDX-License-Identifier: MIT
/* The tree-log directory opened and checked, and the text of a refusal
 * (see log_dir.h). */
#include "platform/machine/state/log_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/disk.h"
#include "platform/message_text.h"

namespace {

constexpr mode_t OTHERS_WRITE = S_IWGRP | S_IWOTH;
constexpr mode_t OTHERS_ANY = S_IRWXG | S_IRWXO;

LogDirCheck refused(Refusal why) {
    return LogDirCheck{LogDirState::refused, why, 0};
}

/* Why a path that would not open as a directory without following a link
 * is not one. */
LogDirCheck not_openable(const std::string& dir, int host_errno) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return LogDirCheck{LogDirState::missing, Refusal::none, errno};
        return LogDirCheck{LogDirState::failed, Refusal::none, errno};
    }
    if (S_ISLNK(st.st_mode)) return refused(Refusal::link);
    if (!S_ISDIR(st.st_mode)) return refused(Refusal::not_directory);
    return LogDirCheck{LogDirState::failed, Refusal::none, host_errno};
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* mkdir -p of the levels above the log directory. */
bool make_parents(const std::string& path) {
    if (path.empty() || is_directory(path)) return true;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_parents(path.substr(0, slash))) return false;
    return mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && is_directory(path));
}

struct RefusalNote {
    Refusal why = Refusal::none;
    std::string dir;
};

RefusalNote last_refusal;

const char* reason_text(Refusal why) {
    switch (why) {
    case Refusal::link: return "a symbolic link";
    case Refusal::not_directory: return "not a directory";
    case Refusal::not_owned:
    case Refusal::log_not_owned: return "not owned by you";
    case Refusal::open_to_others: return "writable by others";
    case Refusal::none: break;
    }
    return "";
}

/* The path in at most room columns, escaped as messages are; the message
 * line holds one byte a cell in the PC character set, so bytes past ASCII
 * (UTF-8 too) are escaped as well.  When longer, its start and its end
 * (the part that tells most) around "...". */
std::string fitted(const std::string& path, size_t room) {
    if (room < 3) {
        std::string whole = message_text(path, path.size() * 4, 0, true);  /* all ASCII: a byte a column */
        return whole.size() <= room ? whole : std::string(room, '.');
    }
    size_t head_room = (room - 3) / 3;
    return message_text(path, head_room, room - 3 - head_room, true);
}

}  // namespace

LogDirCheck log_dir_open(const std::string& dir, bool make_private, HostFd* out) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return not_openable(dir, errno);
    HostFd handle(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return LogDirCheck{LogDirState::failed, Refusal::none, errno};
    if (st.st_uid != geteuid()) return refused(Refusal::not_owned);
    if (make_private && (st.st_mode & OTHERS_ANY) && fchmod(fd, 0700) == 0) st.st_mode &= ~OTHERS_ANY;
    if (st.st_mode & OTHERS_WRITE) return refused(Refusal::open_to_others);
    *out = std::move(handle);
    return LogDirCheck{LogDirState::ok, Refusal::none, 0};
}

bool log_dir_make(const std::string& dir) {
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_parents(dir.substr(0, slash))) return false;
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

void log_refusal_note(Refusal why, const std::string& dir) {
    last_refusal.why = why;
    last_refusal.dir = dir;
}

void log_refusal_clear() {
    last_refusal.why = Refusal::none;
}

const char* sys_refusal_text(size_t columns) {
    static std::string text;
    text.clear();
    if (last_refusal.why == Refusal::none) return "";
    std::string lead = last_refusal.why == Refusal::log_not_owned ? "Log file in " : "Log dir ";
    std::string tail = std::string(": ") + reason_text(last_refusal.why);
    size_t fixed = lead.size() + tail.size();
    text = lead + fitted(last_refusal.dir, columns > fixed ? columns - fixed : 0) + tail;
    if (text.size() > columns) text.resize(columns);
    return text.c_str();
}
