// SPDX-License-Identifier: MIT
/* Reads that may not return, made by reader processes (reader_process.h):
 * those waiting for work, those busy with a read nobody waits for any more
 * (by the directory they read: a later read of it takes that one over),
 * and the waits, in slices of a poll of the reader's socket.  What a reader
 * nobody waits for sends is taken in and dropped whenever a read begins,
 * and the reader waits for work again. */
#include "platform/machine/base/clock.h"
#include "platform/machine/dirs/slow_reads.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/machine/state/machine_state.h"
#include "platform/machine/dirs/reader_process.h"
#include "platform/machine_hooks.h"

namespace {

/* How long a caller waits before it asks whether to go on. */
constexpr int slice_ms = 20;

struct Reader {
    ReaderProcess process;
    std::string host_dir;              /* of the read under way */
    std::shared_ptr<SlowRead> reply;   /* what came of it so far */
};

/* Never destroyed: the exit may come while a worker waits for a read. */
struct Readers {
    std::mutex lock;
    std::vector<Reader> idle;
    std::vector<Reader> abandoned;  /* busy with a read nobody waits for */
    int processes = 0;              /* started and not closed */
    int busy = 0;                   /* with a read sent and not done */
    unsigned long sent = 0;         /* reads sent since start-up */
};

Readers& readers() {
    static Readers* instance = new Readers;
    return *instance;
}

/* Tests: the reads of one directory held until released (the readers
 * sent it wait for the end of a pipe). */
struct Hold {
    std::mutex lock;
    std::string dir;
    int pipe_read = -1, pipe_write = -1;
    unsigned long begun = 0;
};

Hold& hold() {
    static Hold* instance = new Hold;
    return *instance;
}

void hold_close(Hold& h) {
    if (h.pipe_read >= 0) close(h.pipe_read);
    if (h.pipe_write >= 0) close(h.pipe_write);
    h.pipe_read = h.pipe_write = -1;
    h.dir.clear();
}

/* With the lock held: a reader ended (its socket broke) goes. */
void drop_reader(Readers& r, Reader& reader) {
    reader_close(&reader.process);
    reader.reply.reset();
    --r.processes;
}

/* With the lock held: a reader whose read is done waits for work again
 * (there are never more of them than may be). */
void back_to_idle(Readers& r, Reader&& reader) {
    reader.reply.reset();
    reader.host_dir.clear();
    r.idle.push_back(std::move(reader));
}

/* With the lock held: takes in what the readers nobody waits for have
 * sent; those done wait for work again, those ended go. */
void sweep(Readers& r) {
    for (size_t i = r.abandoned.size(); i-- > 0;) {
        Reader& reader = r.abandoned[i];
        bool done = false;
        bool alive = reader_take(reader.process, reader.reply.get(), &done);
        if (alive && !done) continue;
        --r.busy;
        if (alive) back_to_idle(r, std::move(reader));
        else drop_reader(r, reader);
        r.abandoned.erase(r.abandoned.begin() + static_cast<long>(i));
    }
}

/* Takes over the read of host_dir that nobody waits for, if there is one
 * under way. */
bool take_abandoned(Readers& r, const std::string& host_dir, Reader* out) {
    std::lock_guard<std::mutex> lock(r.lock);
    sweep(r);
    for (size_t i = 0; i < r.abandoned.size(); ++i) {
        if (r.abandoned[i].host_dir != host_dir) continue;
        *out = std::move(r.abandoned[i]);
        r.abandoned.erase(r.abandoned.begin() + static_cast<long>(i));
        return true;
    }
    return false;
}

enum class Got { reader, given_up, none };

/* A reader waiting for work, or a new one; while there are as many as
 * may be, waits for one in slices, asking go_on between them.  none: no
 * reader can be made. */
Got reader_for(Readers& r, const std::function<bool()>& go_on, Reader* out) {
    for (;;) {
        bool may_start = false;
        {
            std::lock_guard<std::mutex> lock(r.lock);
            sweep(r);
            if (!r.idle.empty()) {
                *out = std::move(r.idle.back());
                r.idle.pop_back();
                return Got::reader;
            }
            if (r.processes < slow_readers_max) {
                ++r.processes;
                may_start = true;
            }
        }
        if (may_start) {
            if (reader_start(&out->process)) return Got::reader;
            std::lock_guard<std::mutex> lock(r.lock);
            --r.processes;
            return Got::none;
        }
        if (!go_on()) return Got::given_up;
        std::this_thread::sleep_for(std::chrono::milliseconds(slice_ms));
    }
}

SlowReadRef failed_read(int error) {
    auto read = std::make_shared<SlowRead>();
    read->error = error;
    return read;
}

/* Sends the read of fd to reader: 0, or the error the read fails with. */
int start_read(Readers& r, Reader* reader, int fd, const std::string& host_dir) {
    reader->host_dir = host_dir;
    reader->reply = std::make_shared<SlowRead>();
    bool sent;
    {
        Hold& h = hold();
        std::lock_guard<std::mutex> lock(h.lock);
        bool held = h.pipe_read >= 0 && h.dir == host_dir;
        if (held) ++h.begun;
        sent = reader_send(reader->process, fd, held ? h.pipe_read : -1);
    }
    std::lock_guard<std::mutex> lock(r.lock);
    if (sent) {
        ++r.busy;
        ++r.sent;
        return 0;
    }
    drop_reader(r, *reader);
    return EIO;
}

/* Waits for reader's reply in slices of a poll, asking go_on at least once
 * a slice; null when it says no first (the reader is then abandoned). */
SlowReadRef wait_reply(Readers& r, Reader& reader, const std::function<bool()>& go_on) {
    int64_t asked = clock_millis();
    for (;;) {
        bool done = false;
        bool alive = reader_take(reader.process, reader.reply.get(), &done);
        if (!alive || done) {
            SlowReadRef reply = alive ? std::move(reader.reply) : failed_read(EIO);
            std::lock_guard<std::mutex> lock(r.lock);
            --r.busy;
            if (alive) back_to_idle(r, std::move(reader));
            else drop_reader(r, reader);
            return reply;
        }
        struct pollfd ready = {reader.process.sock, POLLIN, 0};
        bool came = poll(&ready, 1, slice_ms) > 0;
        int64_t now = clock_millis();
        if (came && now - asked < slice_ms) continue;
        asked = now;
        if (go_on()) continue;
        std::lock_guard<std::mutex> lock(r.lock);
        r.abandoned.push_back(std::move(reader));
        return nullptr;
    }
}

/* Without a reader: the read on the caller's thread, as a local
 * directory's. */
SlowReadRef read_here(int fd) {
    auto read = std::make_shared<SlowRead>();
    auto work = std::make_unique<DirReadWork>();
    for (;;) {
        ssize_t n = getdents64(fd, work->dents, sizeof work->dents);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            read->error = n < 0 ? errno : 0;
            break;
        }
        dir_take_entries(work->dents, static_cast<size_t>(n), &read->names, &read->spans, &read->dot_ino);
    }
    if (read->error == 0 && fstat(fd, &read->st) != 0) read->error = errno;
    return read;
}

/* The reply of the read of host_dir nobody waited for, taken over, when
 * it is that of the directory open on fd; null when the user gave up
 * (*given_up) or there is none that fits. */
SlowReadRef taken_over(Readers& r, int fd, const std::string& host_dir, const std::function<bool()>& go_on,
                       bool* given_up) {
    Reader reader;
    *given_up = false;
    if (!take_abandoned(r, host_dir, &reader)) return nullptr;
    struct stat mine;
    bool known = fstat(fd, &mine) == 0;
    SlowReadRef read = wait_reply(r, reader, go_on);
    if (!read) {
        *given_up = true;
        return nullptr;
    }
    bool same = known && read->error == 0 && read->st.st_dev == mine.st_dev && read->st.st_ino == mine.st_ino;
    return same ? read : nullptr;  /* another directory at that name now: read this one */
}

/* Only the forking thread lives on in a child: the readers are the
 * parent's, their sockets this copy's to close. */
void before_fork() { readers().lock.lock(); }
void after_fork_parent() { readers().lock.unlock(); }
void after_fork_child() {
    Readers& r = readers();
    r.lock.unlock();  /* taken by this thread in before_fork; made afresh it would still count as held */
    for (Reader& reader : r.idle) close(reader.process.sock);
    for (Reader& reader : r.abandoned) close(reader.process.sock);
    r.idle.clear();
    r.abandoned.clear();
    r.processes = r.busy = 0;
}

}  // namespace

SlowReadRef slow_read(int fd, const std::string& host_dir, const std::function<bool()>& go_on) {
    static std::once_flag hooks;
    std::call_once(hooks, [] { pthread_atfork(before_fork, after_fork_parent, after_fork_child); });
    Readers& r = readers();
    bool given_up = false;
    if (SlowReadRef read = taken_over(r, fd, host_dir, go_on, &given_up)) return read;
    if (given_up) return nullptr;
    Reader reader;
    Got got = reader_for(r, go_on, &reader);
    if (got == Got::given_up) return nullptr;
    if (got == Got::none) return read_here(fd);
    if (int failed = start_read(r, &reader, fd, host_dir)) return failed_read(failed);
    return wait_reply(r, reader, go_on);
}

int slow_subdirs_fill(int fd, const std::string& host_dir, const MountPoints* mounts, DirReadWork* work, SubDirs* out,
                      struct stat* st, const std::function<bool()>& go_on) {
    SlowReadRef read = slow_read(fd, host_dir, go_on);
    if (!read) return ECANCELED;
    if (read->error) return read->error;
    subdirs_of_names(fd, host_dir, mounts, *read, work, out);
    *st = read->st;
    return 0;
}

int slow_listing_fill(int fd, const std::string& host_dir, HostListing* listing, DirReadWork* work,
                      ListingWatch* watch, const std::function<bool()>& go_on) {
    SlowReadRef read = slow_read(fd, host_dir, go_on);
    if (!read) return ECANCELED;
    if (read->error) return read->error;
    listing_of_names(fd, *read, listing, work, watch);
    return 0;
}

void slow_reads_trim() {
    Readers& r = readers();
    std::lock_guard<std::mutex> lock(r.lock);
    sweep(r);
    while (!r.idle.empty()) {
        drop_reader(r, r.idle.back());
        r.idle.pop_back();
    }
}

bool slow_reads_for(std::string_view dos_dir) {
    int drive = dos_dir.empty() ? -1 : dos_dir[0] - 'A';
    return drive >= 0 && drive < 26 && machine_state().drives[drive].reads_may_hang;
}

bool slow_reads_for_host(const std::string& host_dir) {
    for (const DriveSlot& slot : machine_state().drives)
        if (slot.reads_may_hang && path_under(host_dir, slot.root)) return true;
    return false;
}

void plat_hold_slow_reads(const char* host_dir) {
    Hold& h = hold();
    std::lock_guard<std::mutex> lock(h.lock);
    hold_close(h);
    h.begun = 0;
    if (!host_dir) return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    h.pipe_read = ends[0];
    h.pipe_write = ends[1];
    h.dir = host_dir;
}

void plat_release_slow_reads() {
    Hold& h = hold();
    std::lock_guard<std::mutex> lock(h.lock);
    hold_close(h);
}

unsigned long plat_slow_reads_held() {
    Hold& h = hold();
    std::lock_guard<std::mutex> lock(h.lock);
    return h.begun;
}

unsigned long plat_slow_reads_sent() {
    Readers& r = readers();
    std::lock_guard<std::mutex> lock(r.lock);
    return r.sent;
}

int plat_slow_reads_running() {
    Readers& r = readers();
    std::lock_guard<std::mutex> lock(r.lock);
    sweep(r);
    return r.busy;
}
