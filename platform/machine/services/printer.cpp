// SPDX-License-Identifier: MIT
/* The printer and its jobs.  A job runs from its first byte to its form
 * feed; each write of the program is one group (a heading, a line, the
 * form feed).
 *   - A file is opened for append at a job's first byte, gets every group
 *     at once and is closed at the form feed.  A failed group raises the
 *     printer critical error; Retry (the caller repeats the write after
 *     sys_clearerr) first cuts off what the failed attempt added to a
 *     regular file, so no half line is doubled; Abort (the next write comes
 *     without it) leaves what got out and goes on with the next group,
 *     which asks again if it fails too.
 *   - A command (or lp for the default queue) takes a job whole: it is
 *     started at the first byte in a process group of its own, its input a
 *     pipe of which we keep the read end too, so that what it never read
 *     can be counted (and no write ever meets a pipe without a reader: no
 *     SIGPIPE); it is ended at the form feed by closing its input and
 *     waiting for its exit.  A dead command cannot take the rest of a job,
 *     so the job's bytes (already in the printer's character set) are kept
 *     until it is delivered: Retry runs the command again with the whole
 *     job, Abort drops the rest of the job up to its form feed.  An attempt
 *     fails when the command cannot be started, ends before the form feed,
 *     leaves bytes unread, exits non-zero, or takes nothing for
 *     stall_limit_ms: one prompt per attempt, never one per line. */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

#include "platform/machine/state/critical.h"
#include "platform/disk.h"
#include "platform/fatal_signals.h"
#include "platform/machine_hooks.h"
#include "platform/machine/services/printer.h"
#include "platform/machine/services/printer_process.h"
#include "platform/machine/services/printer_queue.h"

namespace {

constexpr int default_stall_limit_ms = 15000;
constexpr int reap_limit_ms = 2000;
constexpr int no_handler_code = ERR_NO_SUCH_FILE;

enum class JobState {
    idle,      /* no job begun */
    running,   /* the job's bytes so far are delivered or in the attempt */
    failed,    /* the last write failed; waiting for Retry or the next write */
    retrying,  /* the caller cleared the error: the next write repeats the failed one */
    dropping,  /* a command's job aborted: everything up to the form feed is dropped */
};

struct Attempt {
    int fd = -1;           /* the file, or the write end of the command's input */
    int pipe_read = -1;    /* our read end of that pipe */
    pid_t pid = -1;        /* the command, leader of its own process group */
};

struct PrinterState {
    PrinterSetting setting;
    int ready_override = -1;
    int stall_limit_ms = default_stall_limit_ms;
    long long file_limit = -1;  /* test hook: the size a printer file cannot pass; -1 = none */
    std::string queue;          /* the default destination the last ready check found */
    JobState state = JobState::idle;
    bool failed_at_end = false; /* the failed write held the job's form feed */
    std::string job;            /* a command's job: its bytes so far */
    long long group_start = -1; /* size of a regular printer file before the last group */
    long long group_written = 0; /* bytes that group's attempt added to it */
    Attempt attempt;
    std::vector<pid_t> unreaped;
};

PrinterState& printer() {
    static PrinterState p;
    return p;
}

/* What differs between the printer's back ends: a file, a command, the
 * default queue (and none, never ready). */
struct PrinterBackend {
    /* One write of the program, in the printer's character set: 0 or the
     * device code of the fault.  Null: not ready, nothing is written. */
    unsigned (*write)(PrinterState& p, const std::string& bytes);
    /* The ready check of sys_printer_status. */
    bool (*ready)(PrinterState& p);
    /* The command line that takes a job (commands only): 0, or the device
     * code when there is none to run. */
    unsigned (*job_command)(PrinterState& p, std::vector<std::string>* args);
};

const PrinterBackend& backend_of(const PrinterState& p);

/* The running command's keeper, for the signal path. */
volatile sig_atomic_t job_keeper = 0;

int fault(unsigned device_code) {
    return critical_printer(device_code, no_handler_code);
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void reap_finished() {
    std::vector<pid_t>& list = printer().unreaped;
    for (size_t i = 0; i < list.size();) {
        if (waitpid(list[i], nullptr, WNOHANG) != 0) list.erase(list.begin() + static_cast<long>(i));
        else ++i;
    }
}

/* ---- attempts ------------------------------------------------------------- */

bool is_regular(int fd, long long* size) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = st.st_size;
    return true;
}

int open_printer_file(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
}

unsigned start_command(PrinterState& p) {
    std::vector<std::string> args;
    if (unsigned code = backend_of(p).job_command(p, &args)) return code;
    fatal_signals_hook(printer_end_from_signal);
    pid_t pid = spawn_command(args, false, &p.attempt.fd, &p.attempt.pipe_read, -1);
    if (pid < 0) return DEV_NOT_READY;
    p.attempt.pid = pid;
    job_keeper = pid;
    return 0;
}

/* Ends an attempt that failed or is given up: the command is killed. */
void stop_attempt(PrinterState& p) {
    close_fd(p.attempt.fd);
    close_fd(p.attempt.pipe_read);
    if (p.attempt.pid > 0) {
        job_keeper = 0;
        if (!kill_command(p.attempt.pid)) p.unreaped.push_back(p.attempt.pid);
    }
    p.attempt.pid = -1;
}

unsigned code_of_write_errno(int host_errno) {
    return host_errno == ENOSPC || host_errno == EDQUOT ? DEV_OUT_OF_PAPER : DEV_WRITE_FAULT;
}

/* Writes all bytes to the attempt; waits for room while the command lives
 * and takes something at least every stall limit.  0 or the device code. */
unsigned send(PrinterState& p, const char* data, size_t size) {
    bool command = p.attempt.pid > 0;
    size_t done = 0;
    long long last_progress = now_ms();
    while (done < size) {
        if (command && command_ended(p.attempt.pid, nullptr)) return DEV_WRITE_FAULT;
        size_t want = size - done;
        long long file_size = 0;
        if (!command && p.file_limit >= 0 && is_regular(p.attempt.fd, &file_size)) {
            if (file_size >= p.file_limit) return DEV_OUT_OF_PAPER;
            want = std::min(want, static_cast<size_t>(p.file_limit - file_size));
        }
        ssize_t n = write(p.attempt.fd, data + done, want);
        if (n > 0) {
            done += static_cast<size_t>(n);
            if (!command) p.group_written += n;
            last_progress = now_ms();
            continue;
        }
        if (n == 0) return DEV_OUT_OF_PAPER;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return code_of_write_errno(errno);
        if (now_ms() - last_progress >= p.stall_limit_ms) return DEV_NOT_READY;
        struct pollfd waiting = {p.attempt.fd, POLLOUT, 0};
        poll(&waiting, 1, 50);
    }
    return 0;
}

/* The form feed went out: the file is closed. */
unsigned finish_file(PrinterState& p) {
    int fd = p.attempt.fd;
    p.attempt.fd = -1;
    if (close(fd) != 0 && errno != EINTR) return code_of_write_errno(errno);
    return 0;
}

/* The form feed went out: the command gets the end of its input and must
 * exit 0 in time having read everything. */
unsigned finish_command(PrinterState& p) {
    close_fd(p.attempt.fd);
    int status = -1;
    long long deadline = now_ms() + p.stall_limit_ms;
    int nap = 1;
    while (!command_ended(p.attempt.pid, &status)) {
        if (now_ms() > deadline) return DEV_NOT_READY;
        pause_ms(nap);
        nap = std::min(nap * 2, 20);
    }
    int unread = 0;
    if (ioctl(p.attempt.pipe_read, FIONREAD, &unread) != 0) unread = 0;
    if (status != 0 || unread > 0) return DEV_WRITE_FAULT;
    close_fd(p.attempt.pipe_read);
    job_keeper = 0;
    waitpid(p.attempt.pid, nullptr, 0);
    p.attempt.pid = -1;
    return 0;
}

bool attempt_open(const PrinterState& p) {
    return p.attempt.fd >= 0;
}

/* ---- a printer file: one group at a time ---------------------------------- */

unsigned open_file(PrinterState& p) {
    if (attempt_open(p)) return 0;
    p.attempt.fd = open_printer_file(p.setting.target);
    return p.attempt.fd < 0 ? DEV_NOT_READY : 0;
}

/* Retry of a group: what its failed attempt added to a regular file goes,
 * unless someone else has written to the file since. */
void cut_failed_group(PrinterState& p) {
    long long size = 0;
    if (p.group_start < 0 || p.group_written == 0 || !is_regular(p.attempt.fd, &size)) return;
    if (size != p.group_start + p.group_written) return;
    if (ftruncate(p.attempt.fd, static_cast<off_t>(p.group_start)) != 0) return;
    p.group_written = 0;
}

/* One group: the file is opened at the job's first byte and closed after
 * each form feed.  A retry that cannot open the file keeps the record of
 * the failed attempt, so a later Retry can still cut that off; a new group
 * forgets it (the part Abort left stays). */
unsigned file_group(PrinterState& p, const std::string& bytes) {
    bool retry = p.state == JobState::retrying;
    p.state = JobState::running;
    if (!retry) {
        p.group_start = -1;
        p.group_written = 0;
    }
    if (unsigned code = open_file(p)) return code;
    if (retry) cut_failed_group(p);
    long long size = 0;
    p.group_start = is_regular(p.attempt.fd, &size) ? size : -1;
    p.group_written = 0;
    for (size_t at = 0; at < bytes.size();) {
        size_t ff = bytes.find('\f', at);
        size_t end = ff == std::string::npos ? bytes.size() : ff + 1;
        if (unsigned code = open_file(p)) return code;
        if (unsigned code = send(p, bytes.data() + at, end - at)) return code;
        if (ff != std::string::npos)
            if (unsigned code = finish_file(p)) return code;
        at = end;
    }
    p.state = attempt_open(p) ? JobState::running : JobState::idle;
    return 0;
}

/* ---- a command: the whole job --------------------------------------------- */

/* One piece of a job, up to and including its form feed if it has one. */
unsigned deliver(PrinterState& p, const std::string& piece) {
    if (p.state == JobState::idle) p.job.clear();
    if (p.state == JobState::retrying) stop_attempt(p);
    p.state = JobState::running;
    if (!attempt_open(p)) {
        if (unsigned code = start_command(p)) return code;
        if (unsigned code = send(p, p.job.data(), p.job.size())) return code;
    }
    if (unsigned code = send(p, piece.data(), piece.size())) return code;
    if (piece.back() != '\f') {
        p.job += piece;
        return 0;
    }
    if (unsigned code = finish_command(p)) return code;
    p.job.clear();
    p.state = JobState::idle;
    return 0;
}

/* The bytes of one write to the command; after Abort (a write that comes
 * without sys_clearerr) the failed job's rest up to its form feed goes. */
unsigned command_write(PrinterState& p, const std::string& bytes) {
    size_t at = 0;
    if (p.state == JobState::failed) {
        stop_attempt(p);
        p.job.clear();
        p.state = p.failed_at_end ? JobState::idle : JobState::dropping;
    }
    if (p.state == JobState::dropping) {
        size_t ff = bytes.find('\f');
        if (ff == std::string::npos) return 0;
        p.state = JobState::idle;
        at = ff + 1;
    }
    while (at < bytes.size()) {
        size_t ff = bytes.find('\f', at);
        size_t end = ff == std::string::npos ? bytes.size() : ff + 1;
        if (unsigned code = deliver(p, bytes.substr(at, end - at))) {
            p.failed_at_end = ff != std::string::npos;
            return code;
        }
        at = end;
    }
    return 0;
}

bool command_text_blank(const std::string& text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

/* ---- the back ends ------------------------------------------------------- */

bool never_ready(PrinterState&) {
    return false;
}

/* A file is ready when it opens for append (or is open). */
bool file_ready(PrinterState& p) {
    if (attempt_open(p)) return true;
    int fd = open_printer_file(p.setting.target);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool command_ready(PrinterState& p) {
    return !command_text_blank(p.setting.target);
}

unsigned shell_command(PrinterState& p, std::vector<std::string>* args) {
    *args = {"/bin/sh", "-c", p.setting.target};
    return 0;
}

/* The queue is asked afresh at each check while no job runs. */
bool queue_ready(PrinterState& p) {
    if (attempt_open(p)) return true;
    p.queue = find_default_queue(p.stall_limit_ms);
    return !p.queue.empty() && queue_takes_jobs(p.queue, p.stall_limit_ms);
}

unsigned queue_command(PrinterState& p, std::vector<std::string>* args) {
    if (p.queue.empty()) p.queue = find_default_queue(p.stall_limit_ms);
    if (p.queue.empty()) return DEV_NOT_READY;
    *args = {"lp", "-s", "-d", p.queue};
    return 0;
}

/* By PrinterKind, in its order. */
constexpr PrinterBackend backends[] = {
    {nullptr, never_ready, nullptr},               /* none */
    {file_group, file_ready, nullptr},             /* file */
    {command_write, command_ready, shell_command}, /* command */
    {command_write, queue_ready, queue_command},   /* queue */
};

static_assert(std::size(backends) == static_cast<size_t>(PrinterKind::queue) + 1);

const PrinterBackend& backend_of(const PrinterState& p) {
    return backends[static_cast<size_t>(p.setting.kind)];
}

}  // namespace

PrinterSetting printer_setting_of(const char* text) {
    PrinterSetting s;
    if (!text) {
        s.kind = PrinterKind::queue;
    } else if (text[0] == '|') {
        s.kind = PrinterKind::command;
        s.target = text + 1;
    } else if (text[0] != '\0') {
        s.kind = PrinterKind::file;
        s.target = text;
    }
    return s;
}

void printer_setup(const PrinterSetting& setting) {
    PrinterState& p = printer();
    stop_attempt(p);
    reap_finished();
    p.setting = setting;
    p.ready_override = -1;
    p.queue.clear();
    p.job.clear();
    p.state = JobState::idle;
    p.failed_at_end = false;
    p.group_start = -1;
    p.group_written = 0;
}

void printer_shutdown() {
    PrinterState& p = printer();
    stop_attempt(p);
    for (pid_t pid : p.unreaped) kill(pid, SIGKILL);
    long long deadline = now_ms() + reap_limit_ms;
    while (!p.unreaped.empty() && now_ms() < deadline) {
        reap_finished();
        if (!p.unreaped.empty()) pause_ms(5);
    }
    p.state = JobState::idle;
    p.job.clear();
}

void printer_end_from_signal() {
    pid_t keeper = job_keeper;
    if (keeper > 0) kill(keeper, SIGTERM);  /* it ends the command and all below, then itself */
}

void printer_clear_error() {
    PrinterState& p = printer();
    if (p.state == JobState::failed) p.state = JobState::retrying;
}

int printer_write(const char* data, size_t size) {
    unsigned device_code = 0;
    int drive = 0;
    if (fault_due(FaultSite::printer, &device_code, &drive)) return fault(device_code);
    PrinterState& p = printer();
    const PrinterBackend& backend = backend_of(p);
    if (!backend.write) return fault(DEV_NOT_READY);
    reap_finished();
    std::string bytes;
    printer_encode(p.setting.charset, data, size, bytes);
    unsigned code = backend.write(p, bytes);
    if (code == 0) return 0;
    stop_attempt(p);
    p.state = JobState::failed;
    return fault(code);
}

uint8_t sys_printer_status() {
    PrinterState& p = printer();
    bool ready = p.ready_override >= 0 ? p.ready_override != 0 : backend_of(p).ready(p);
    return ready ? 0x90 : 0x08;
}

void plat_set_printer_ready(int ready) {
    printer().ready_override = ready < 0 ? -1 : (ready ? 1 : 0);
}

void plat_set_printer_stall_limit(int ms) {
    printer().stall_limit_ms = ms > 0 ? ms : default_stall_limit_ms;
}

void plat_set_printer_file_limit(long long bytes) {
    printer().file_limit = bytes < 0 ? -1 : bytes;
}
