// SPDX-License-Identifier: MIT
/* A tiny file system for tests: a fixed tree whose directory SLOW takes
 * --sleep seconds (20 by default) to list, as a network file system that
 * stopped answering would; every other request is answered at once.
 *
 *   slow_fuse MOUNTPOINT [--sleep SECONDS] [--log FILE] [--one-thread]
 *
 * The tree: ALPHA (with A1 and A2), SLOW (with INNER), ZETA and an empty
 * README.TXT, all dated 2020-01-01 so that they count as settled.  Each
 * listing of SLOW appends "readdir /SLOW" to the log file when it starts,
 * so that a test knows the read is under way.  Listings are served on
 * threads of their own: a second listing of SLOW sleeps as well, while the
 * rest of the tree still answers.  With --one-thread every request is
 * served on one thread instead: while SLOW is being listed, every other
 * request waits in the kernel, not yet taken up, as with a file system
 * that has stopped answering altogether.  Runs in the foreground until it
 * is unmounted (fusermount3 -u) or killed. */
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Node {
    const char* path;
    const char* parent;
    bool dir;
};

constexpr Node tree[] = {
    {"/", nullptr, true},          {"/ALPHA", "/", true},        {"/ALPHA/A1", "/ALPHA", true},
    {"/ALPHA/A2", "/ALPHA", true}, {"/SLOW", "/", true},         {"/SLOW/INNER", "/SLOW", true},
    {"/ZETA", "/", true},          {"/README.TXT", "/", false},
};

constexpr time_t dated = 1577836800;  /* 2020-01-01 00:00 UTC */
constexpr const char* slow_dir = "/SLOW";

unsigned sleep_seconds = 20;
const char* log_path = nullptr;
bool one_thread = false;

const Node* find(const char* path) {
    for (const Node& n : tree)
        if (std::strcmp(n.path, path) == 0) return &n;
    return nullptr;
}

const char* leaf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void fill_stat(const Node& n, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_mode = n.dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    st->st_nlink = n.dir ? 2 : 1;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_atim.tv_sec = st->st_mtim.tv_sec = st->st_ctim.tv_sec = dated;
}

void note(const char* line) {
    if (!log_path) return;
    int fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = std::string(line) + "\n";
    if (write(fd, text.data(), text.size()) < 0) { /* the test then waits in vain and says so */ }
    close(fd);
}

void pause_seconds(unsigned seconds) {
    struct timespec left = {static_cast<time_t>(seconds), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int fs_getattr(const char* path, struct stat* st, struct fuse_file_info*) {
    const Node* n = find(path);
    if (!n) return -ENOENT;
    fill_stat(*n, st);
    return 0;
}

int fs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
               enum fuse_readdir_flags) {
    const Node* dir = find(path);
    if (!dir || !dir->dir) return -ENOENT;
    if (std::strcmp(path, slow_dir) == 0) {
        note("readdir /SLOW");
        pause_seconds(sleep_seconds);
    }
    struct stat st;
    fill_stat(*dir, &st);
    fill(buffer, ".", &st, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", &st, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const Node& n : tree) {
        if (!n.parent || std::strcmp(n.parent, path) != 0) continue;
        fill_stat(n, &st);
        fill(buffer, leaf(n.path), &st, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int fs_open(const char* path, struct fuse_file_info* info) {
    const Node* n = find(path);
    if (!n) return -ENOENT;
    if ((info->flags & O_ACCMODE) != O_RDONLY) return -EACCES;
    return 0;
}

int fs_read(const char*, char*, size_t, off_t, struct fuse_file_info*) {
    return 0;  /* the one file is empty */
}

bool parse(int argc, char** argv, const char** mount_point) {
    *mount_point = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--sleep" && i + 1 < argc) {
            sleep_seconds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--log" && i + 1 < argc) {
            log_path = argv[++i];
        } else if (arg == "--one-thread") {
            one_thread = true;
        } else if (!arg.empty() && arg[0] != '-' && !*mount_point) {
            *mount_point = argv[i];
        } else {
            return false;
        }
    }
    return *mount_point != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const char* mount_point = nullptr;
    if (!parse(argc, argv, &mount_point)) {
        std::fprintf(stderr, "usage: slow_fuse MOUNTPOINT [--sleep SECONDS] [--log FILE] [--one-thread]\n");
        return 2;
    }
    struct fuse_operations ops;
    std::memset(&ops, 0, sizeof ops);
    ops.getattr = fs_getattr;
    ops.readdir = fs_readdir;
    ops.open = fs_open;
    ops.read = fs_read;
    std::vector<std::string> words = {argv[0], mount_point, "-f", "-o", "fsname=slow_fuse,ro,max_threads=32"};
    if (one_thread) words = {argv[0], mount_point, "-f", "-s", "-o", "fsname=slow_fuse,ro"};
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
