// SPDX-License-Identifier: MIT
/* Entering the start-up directory by handle and reading its path back,
 * checked against the directory entered (see start_dir.h). */
#include "platform/machine/base/start_dir.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/machine_hooks.h"

namespace {

/* The test hook of plat_after_start_path, called once. */
void (*path_hook)(void*) = nullptr;
void* path_context = nullptr;

void after_start_path() {
    void (*hook)(void*) = path_hook;
    path_hook = nullptr;
    if (hook) hook(path_context);
}

/* A path read this often that still names another directory (or none)
 * belongs to a directory moved without pause: the last one read is kept. */
constexpr int PATH_READS = 64;

/* The name a removed cwd had, from the kernel's link of it. */
std::string removed_cwd_name() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/cwd", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return "";
    std::string name(buffer, static_cast<size_t>(n));
    const std::string mark = " (deleted)";
    if (name.size() > mark.size() && name.compare(name.size() - mark.size(), mark.size(), mark) == 0)
        name.resize(name.size() - mark.size());
    return name;
}

/* The process cwd's path as the kernel gives it, or empty. */
std::string kernel_cwd() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

/* Reads the path of the directory entered (the process cwd, `entered` its
 * status) until that path names it. */
void read_path(const struct stat& entered, StartDir* out) {
    for (int reads = 0; reads < PATH_READS; ++reads) {
        char buffer[PATH_MAX];
        if (!getcwd(buffer, sizeof buffer)) {
            out->error = errno;
            out->removed = errno == ENOENT;
            out->path = out->removed ? removed_cwd_name() : "";
            return;
        }
        out->path = buffer;
        if (reads == 0) after_start_path();
        struct stat st;
        if (stat(buffer, &st) == 0) {
            if (st.st_dev == entered.st_dev && st.st_ino == entered.st_ino) return;
        } else if (errno != ENOENT && errno != ENOTDIR) {
            out->error = errno;  /* EACCES: a directory above cannot be searched */
            return;
        }
    }
}

}  // namespace

StartDir enter_start_dir(const std::string& dir) {
    int saved = errno;
    StartDir out;
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat entered;
    if (fd < 0 || fstat(fd, &entered) != 0 || fchdir(fd) != 0) {
        out.error = errno;
        out.path = dir.empty() ? kernel_cwd() : dir;
        if (fd >= 0) close(fd);
        errno = saved;
        return out;
    }
    close(fd);
    read_path(entered, &out);
    errno = saved;
    return out;
}

std::string first_closed_dir(const std::string& path) {
    int saved = errno;
    std::string closed;
    size_t end = 1;
    while (true) {
        std::string prefix = path.substr(0, end);
        if (faccessat(AT_FDCWD, prefix.c_str(), X_OK, AT_EACCESS) != 0) {
            closed = prefix;
            break;
        }
        if (end >= path.size()) break;
        end = path.find('/', end + 1);
        if (end == std::string::npos) end = path.size();
    }
    errno = saved;
    return closed;
}

void plat_after_start_path(void (*hook)(void* context), void* context) {
    path_hook = hook;
    path_context = context;
}
