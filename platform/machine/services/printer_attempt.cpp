// SPDX-License-Identifier: MIT
/* The printer's state and an attempt at delivering bytes, which a file
 * and a command share: writing with a stall limit, the end of a failed
 * attempt (see printer_state.h); the end of a running command's job on a
 * signal. */
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/error_codes.h"
#include "platform/machine/base/clock.h"
#include "platform/machine/services/printer_process.h"
#include "platform/machine/services/printer_state.h"

volatile sig_atomic_t printer_job_keeper = 0;

void printer_end_from_signal() {
    pid_t keeper = printer_job_keeper;
    if (keeper > 0) kill(keeper, SIGTERM);  /* it ends the command and all below, then itself */
}

PrinterState& printer_state() {
    static PrinterState p;
    return p;
}

void printer_close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool printer_is_regular(int fd, long long* size) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = st.st_size;
    return true;
}

bool printer_attempt_open(const PrinterState& p) {
    return p.attempt.fd >= 0;
}

unsigned printer_write_fault(int host_errno) {
    return host_errno == ENOSPC || host_errno == EDQUOT ? DEV_OUT_OF_PAPER : DEV_WRITE_FAULT;
}

/* Ends an attempt that failed or is given up: the command is killed. */
void printer_stop_attempt(PrinterState& p) {
    printer_close_fd(p.attempt.fd);
    printer_close_fd(p.attempt.pipe_read);
    if (p.attempt.pid > 0) {
        printer_job_keeper = 0;
        if (!kill_command(p.attempt.pid)) p.unreaped.push_back(p.attempt.pid);
    }
    p.attempt.pid = -1;
}

/* Writes all bytes to the attempt; waits for room while the command lives
 * and takes something at least every stall limit.  0 or the device code. */
unsigned printer_send(PrinterState& p, const char* data, size_t size) {
    bool command = p.attempt.pid > 0;
    size_t done = 0;
    int64_t last_progress = clock_millis();
    while (done < size) {
        if (command && command_ended(p.attempt.pid, nullptr)) return DEV_WRITE_FAULT;
        size_t want = size - done;
        long long file_size = 0;
        if (!command && p.file_limit >= 0 && printer_is_regular(p.attempt.fd, &file_size)) {
            if (file_size >= p.file_limit) return DEV_OUT_OF_PAPER;
            want = std::min(want, static_cast<size_t>(p.file_limit - file_size));
        }
        ssize_t n = write(p.attempt.fd, data + done, want);
        if (n > 0) {
            done += static_cast<size_t>(n);
            if (!command) p.group_written += n;
            last_progress = clock_millis();
            continue;
        }
        if (n == 0) return DEV_OUT_OF_PAPER;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return printer_write_fault(errno);
        if (clock_millis() - last_progress >= p.stall_limit_ms) return DEV_NOT_READY;
        struct pollfd waiting = {p.attempt.fd, POLLOUT, 0};
        poll(&waiting, 1, 50);
    }
    return 0;
}
