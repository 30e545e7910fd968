// SPDX-License-Identifier: MIT
/* The printer's file back end: a file or device path, appended to.  It is
 * opened at a job's first byte, gets every group at once and is closed at
 * the form feed.  A failed group raises the printer critical error; Retry
 * (the caller repeats the write after sys_clearerr) first cuts off what the
 * failed attempt added to a regular file, so no half line is doubled; Abort
 * (the next write comes without it) leaves what got out and goes on with
 * the next group, which asks again if it fails too. */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/error_codes.h"
#include "platform/machine/services/printer_state.h"

namespace {

int open_printer_file(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
}

unsigned open_file(PrinterState& p) {
    if (printer_attempt_open(p)) return 0;
    p.attempt.fd = open_printer_file(p.setting.target);
    return p.attempt.fd < 0 ? DEV_NOT_READY : 0;
}

/* Retry of a group: what its failed attempt added to a regular file goes,
 * unless someone else has written to the file since. */
void cut_failed_group(PrinterState& p) {
    long long size = 0;
    if (p.group_start < 0 || p.group_written == 0 || !printer_is_regular(p.attempt.fd, &size)) return;
    if (size != p.group_start + p.group_written) return;
    if (ftruncate(p.attempt.fd, static_cast<off_t>(p.group_start)) != 0) return;
    p.group_written = 0;
}

/* The form feed went out: the file is closed. */
unsigned finish_file(PrinterState& p) {
    int fd = p.attempt.fd;
    p.attempt.fd = -1;
    if (close(fd) != 0 && errno != EINTR) return printer_write_fault(errno);
    return 0;
}

/* One group: the file is opened at the job's first byte and closed after
 * each form feed.  A retry that cannot open the file keeps the record of
 * the failed attempt, so a later Retry can still cut that off; a new group
 * forgets it (the part Abort left stays). */
unsigned file_group(PrinterState& p, const std::string& bytes) {
    bool retry = p.state == PrinterJobState::retrying;
    p.state = PrinterJobState::running;
    if (!retry) {
        p.group_start = -1;
        p.group_written = 0;
    }
    if (unsigned code = open_file(p)) return code;
    if (retry) cut_failed_group(p);
    long long size = 0;
    p.group_start = printer_is_regular(p.attempt.fd, &size) ? size : -1;
    p.group_written = 0;
    for (size_t at = 0; at < bytes.size();) {
        size_t ff = bytes.find('\f', at);
        size_t end = ff == std::string::npos ? bytes.size() : ff + 1;
        if (unsigned code = open_file(p)) return code;
        if (unsigned code = printer_send(p, bytes.data() + at, end - at)) return code;
        if (ff != std::string::npos)
            if (unsigned code = finish_file(p)) return code;
        at = end;
    }
    p.state = printer_attempt_open(p) ? PrinterJobState::running : PrinterJobState::idle;
    return 0;
}

/* A file is ready when it opens for append (or is open). */
bool file_ready(PrinterState& p) {
    if (printer_attempt_open(p)) return true;
    int fd = open_printer_file(p.setting.target);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

const PrinterBackend printer_file_backend = {file_group, file_ready};
