// SPDX-License-Identifier: MIT
/* The printer's command back ends: "|command" (run with /bin/sh -c) and
 * the print system's default queue (through lp).  A command takes a job
 * whole: it is started at the first byte in a process group of its own,
 * its input a pipe of which we keep the read end too, so that what it
 * never read can be counted (and no write ever meets a pipe without a
 * reader: no SIGPIPE); it is ended at the form feed by closing its input
 * and waiting for its exit.  A dead command cannot take the rest of a job,
 * so the job's bytes (already in the printer's character set) are kept
 * until it is delivered: Retry runs the command again with the whole job,
 * Abort drops the rest of the job up to its form feed.  An attempt fails
 * when the command cannot be started, ends before the form feed, leaves
 * bytes unread, exits non-zero, or takes nothing for stall_limit_ms: one
 * prompt per attempt, never one per line. */
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/fatal_signals.h"
#include "platform/machine/base/clock.h"
#include "platform/machine/services/printer_process.h"
#include "platform/machine/services/printer_queue.h"
#include "platform/machine/services/printer_state.h"

namespace {

/* The command line that takes a job: 0, or the device code when there is
 * none to run. */
using JobCommand = unsigned (*)(PrinterState& p, std::vector<std::string>* args);

unsigned start_command(PrinterState& p, JobCommand job_command) {
    std::vector<std::string> args;
    if (unsigned code = job_command(p, &args)) return code;
    fatal_signals_hook(printer_end_from_signal);
    pid_t pid = spawn_command(args, false, &p.attempt.fd, &p.attempt.pipe_read, -1);
    if (pid < 0) return DEV_NOT_READY;
    p.attempt.pid = pid;
    printer_job_keeper = pid;
    return 0;
}

/* The form feed went out: the command gets the end of its input and must
 * exit 0 in time having read everything. */
unsigned finish_command(PrinterState& p) {
    printer_close_fd(p.attempt.fd);
    int status = -1;
    int64_t deadline = clock_millis() + p.stall_limit_ms;
    int nap = 1;
    while (!command_ended(p.attempt.pid, &status)) {
        if (clock_millis() > deadline) return DEV_NOT_READY;
        pause_ms(nap);
        nap = std::min(nap * 2, 20);
    }
    int unread = 0;
    if (ioctl(p.attempt.pipe_read, FIONREAD, &unread) != 0) unread = 0;
    if (status != 0 || unread > 0) return DEV_WRITE_FAULT;
    printer_close_fd(p.attempt.pipe_read);
    printer_job_keeper = 0;
    waitpid(p.attempt.pid, nullptr, 0);
    p.attempt.pid = -1;
    return 0;
}

/* One piece of a job, up to and including its form feed if it has one. */
unsigned deliver(PrinterState& p, const std::string& piece, JobCommand job_command) {
    if (p.state == PrinterJobState::idle) p.job.clear();
    if (p.state == PrinterJobState::retrying) printer_stop_attempt(p);
    p.state = PrinterJobState::running;
    if (!printer_attempt_open(p)) {
        if (unsigned code = start_command(p, job_command)) return code;
        if (unsigned code = printer_send(p, p.job.data(), p.job.size())) return code;
    }
    if (unsigned code = printer_send(p, piece.data(), piece.size())) return code;
    if (piece.back() != '\f') {
        p.job += piece;
        return 0;
    }
    if (unsigned code = finish_command(p)) return code;
    p.job.clear();
    p.state = PrinterJobState::idle;
    return 0;
}

/* The bytes of one write to the command; after Abort (a write that comes
 * without sys_clearerr) the failed job's rest up to its form feed goes. */
unsigned command_write(PrinterState& p, const std::string& bytes, JobCommand job_command) {
    size_t at = 0;
    if (p.state == PrinterJobState::failed) {
        printer_stop_attempt(p);
        p.job.clear();
        p.state = p.failed_at_end ? PrinterJobState::idle : PrinterJobState::dropping;
    }
    if (p.state == PrinterJobState::dropping) {
        size_t ff = bytes.find('\f');
        if (ff == std::string::npos) return 0;
        p.state = PrinterJobState::idle;
        at = ff + 1;
    }
    while (at < bytes.size()) {
        size_t ff = bytes.find('\f', at);
        size_t end = ff == std::string::npos ? bytes.size() : ff + 1;
        if (unsigned code = deliver(p, bytes.substr(at, end - at), job_command)) {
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

bool command_ready(PrinterState& p) {
    return !command_text_blank(p.setting.target);
}

unsigned shell_command(PrinterState& p, std::vector<std::string>* args) {
    *args = {"/bin/sh", "-c", p.setting.target};
    return 0;
}

/* The queue is asked afresh at each check while no job runs. */
bool queue_ready(PrinterState& p) {
    if (printer_attempt_open(p)) return true;
    p.queue = find_default_queue(p.stall_limit_ms);
    return !p.queue.empty() && queue_takes_jobs(p.queue, p.stall_limit_ms);
}

unsigned queue_command(PrinterState& p, std::vector<std::string>* args) {
    if (p.queue.empty()) p.queue = find_default_queue(p.stall_limit_ms);
    if (p.queue.empty()) return DEV_NOT_READY;
    *args = {"lp", "-s", "-d", p.queue};
    return 0;
}

unsigned shell_write(PrinterState& p, const std::string& bytes) {
    return command_write(p, bytes, shell_command);
}

unsigned queue_write(PrinterState& p, const std::string& bytes) {
    return command_write(p, bytes, queue_command);
}

}  // namespace

const PrinterBackend printer_command_backend = {shell_write, command_ready};
const PrinterBackend printer_queue_backend = {queue_write, queue_ready};
