// SPDX-License-Identifier: MIT
/* Reader processes: the fork, the reader's loop and the packets between it
 * and the machine over a socket.  A request carries, as descriptors, the
 * directory to read and the tests' hold; the reply is the entries, as
 * getdents64 gives them, in packets of at most chunk_max bytes, then an end
 * with the error and the directory's status. */
#include "platform/machine/dirs/reader_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/machine/base/child_setup.h"

namespace {

/* The one descriptor a reader keeps: its socket. */
constexpr int reader_fd = 3;

constexpr uint32_t reply_chunk = 1, reply_end = 2;

/* The first descriptor is the directory; a second one, the hold, is read
 * to its end first. */
struct Request {
    uint32_t with_hold;
};

struct ReplyHead {
    uint32_t kind;
    int32_t error;
    struct stat st;  /* at the end: of the directory after the read */
};

/* Entries per packet: well within a socket's buffer. */
constexpr size_t chunk_max = 32 * 1024;

struct Reply {
    ReplyHead head;
    char dents[chunk_max];
};

/* The reader's buffers: each reader has them in its own copy of the
 * memory, which the machine never touches. */
Request reader_request;
Reply reader_reply;

/* Sends one packet with count descriptors; false when the other side is
 * gone. */
bool send_packet(int sock, const void* data, size_t size, const int* fds, int count) {
    struct iovec part = {const_cast<void*>(data), size};
    struct msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    if (count > 0) {
        size_t bytes = static_cast<size_t>(count) * sizeof(int);
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(bytes);
        struct cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(bytes);
        std::memcpy(CMSG_DATA(header), fds, bytes);
    }
    for (;;) {
        if (sendmsg(sock, &message, MSG_NOSIGNAL) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

/* Receives one packet, its descriptors into fds (-1 for those that did
 * not come); the byte count, 0 when the other side is gone, or -1. */
ssize_t receive_packet(int sock, void* data, size_t size, int* fds, int max_fds, int flags) {
    for (int i = 0; i < max_fds; ++i) fds[i] = -1;
    struct iovec part = {data, size};
    struct msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = recvmsg(sock, &message, flags | MSG_CMSG_CLOEXEC);
    if (n < 0) return n;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        int count = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + static_cast<size_t>(i) * sizeof(int), sizeof fd);
            if (i < max_fds) fds[i] = fd;
            else close(fd);
        }
    }
    return n;
}

/* ---- the reader ---------------------------------------------------------- */

/* Types readdir left unknown, by a status call each here rather than in
 * the machine, where it could hang; one that cannot be had counts as no
 * directory.  Dot names are never a scan's sub-directories: left alone. */
void settle_types(int fd, char* dents, size_t size) {
    for (size_t at = 0; at < size;) {
        struct dirent64* d = reinterpret_cast<struct dirent64*>(dents + at);
        at += d->d_reclen;
        if (d->d_type != DT_UNKNOWN || d->d_name[0] == '.') continue;
        struct stat st;
        d->d_type = fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? static_cast<unsigned char>(IFTODT(st.st_mode))
                                                                        : static_cast<unsigned char>(DT_REG);
    }
}

void wait_for_end(int fd) {
    char byte;
    for (;;) {
        ssize_t n = read(fd, &byte, 1);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
    }
    close(fd);
}

/* Reads the directory of the request received and sends it back; false
 * when the machine is gone. */
bool serve_request(int fd, int hold) {
    if (hold >= 0) wait_for_end(hold);
    int error = fd < 0 ? EBADF : 0;
    while (error == 0) {
        ssize_t n = getdents64(fd, reader_reply.dents, chunk_max);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        settle_types(fd, reader_reply.dents, static_cast<size_t>(n));
        reader_reply.head.kind = reply_chunk;
        if (!send_packet(reader_fd, &reader_reply, sizeof(ReplyHead) + static_cast<size_t>(n), nullptr, 0)) {
            close(fd);
            return false;
        }
    }
    ReplyHead& end = reader_reply.head;
    end.kind = reply_end;
    if (error == 0 && fstat(fd, &end.st) != 0) error = errno;
    end.error = error;
    if (fd >= 0) close(fd);
    return send_packet(reader_fd, &end, sizeof end, nullptr, 0);
}

/* Nothing of the machine's but the socket, now at reader_fd: every other
 * descriptor closed, every signal at its default and unblocked. */
void become_reader(int sock) {
    child_default_signals(false);
    if (sock != reader_fd) dup2(sock, reader_fd);
    close_files_from(reader_fd + 1);
    for (int fd = 0; fd < reader_fd; ++fd) close(fd);
    prctl(PR_SET_NAME, "ostrel-reader");
}

[[noreturn]] void reader_main(int sock) {
    become_reader(sock);
    for (;;) {
        int fds[2];
        ssize_t n = receive_packet(reader_fd, &reader_request, sizeof reader_request, fds, 2, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < static_cast<ssize_t>(sizeof reader_request)) _exit(0);  /* the machine closed its end */
        int hold = reader_request.with_hold ? fds[1] : -1;
        if (!reader_request.with_hold && fds[1] >= 0) close(fds[1]);
        if (!serve_request(fds[0], hold)) _exit(0);
    }
}

/* ---- the machine's side --------------------------------------------------- */

/* A reader is forked while workers may be inside the allocator: the child
 * skips the fork handlers (they free and lock what the machine keeps) and
 * makes only async-signal-safe calls until it ends.  ThreadSanitizer must
 * see the fork itself, or it takes the child for a thread of the parent. */
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define READER_FORK_SEEN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define READER_FORK_SEEN 1
#endif

pid_t fork_reader() {
#ifdef READER_FORK_SEEN
    return fork();
#else
    return _Fork();
#endif
}

/* Readers closed before they ended, reaped once they have. */
std::mutex unreaped_lock;
std::vector<pid_t>* unreaped = new std::vector<pid_t>;

void reap_ended() {
    std::lock_guard<std::mutex> hold(unreaped_lock);
    for (size_t i = unreaped->size(); i-- > 0;)
        if (waitpid((*unreaped)[i], nullptr, WNOHANG) != 0) unreaped->erase(unreaped->begin() + static_cast<long>(i));
}

/* The machine's buffer for one packet of a reply, one per thread. */
Reply& reply_buffer() {
    thread_local std::unique_ptr<Reply> buffer(new Reply);
    return *buffer;
}

}  // namespace

bool reader_start(ReaderProcess* out) {
    reap_ended();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    pid_t pid = fork_reader();
    if (pid == 0) reader_main(pair[1]);
    int failed = errno;
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        errno = failed;
        return false;
    }
    out->pid = pid;
    out->sock = pair[0];
    return true;
}

bool reader_send(const ReaderProcess& reader, int fd, int hold_fd) {
    Request request = {hold_fd >= 0};
    int fds[2] = {fd, hold_fd};
    return send_packet(reader.sock, &request, sizeof request, fds, hold_fd >= 0 ? 2 : 1);
}

bool reader_take(const ReaderProcess& reader, SlowRead* out, bool* done) {
    *done = false;
    Reply& packet = reply_buffer();
    for (;;) {
        /* replies carry no descriptor: one that came anyway is closed */
        ssize_t n = receive_packet(reader.sock, &packet, sizeof packet, nullptr, 0, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n < static_cast<ssize_t>(sizeof(ReplyHead))) return false;
        if (packet.head.kind == reply_chunk) {
            dir_take_entries(packet.dents, static_cast<size_t>(n) - sizeof(ReplyHead), &out->names, &out->spans,
                             &out->dot_ino);
            continue;
        }
        out->error = packet.head.error;
        out->st = packet.head.st;
        *done = true;
        return true;
    }
}

void reader_close(ReaderProcess* reader) {
    if (reader->sock >= 0) close(reader->sock);
    if (reader->pid > 0 && waitpid(reader->pid, nullptr, WNOHANG) == 0) {
        std::lock_guard<std::mutex> hold(unreaped_lock);
        unreaped->push_back(reader->pid);
    }
    reader->sock = -1;
    reader->pid = -1;
}
