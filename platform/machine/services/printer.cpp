// SPDX-License-Identifier: MIT
/* The printer and its jobs.  A job runs from its first byte to its form
 * feed; each write of the program is one group (a heading, a line, the
 * form feed).  What a group does is its back end's, by the setting's kind:
 * a file (printer_file.cpp), a command or the default queue
 * (printer_command.cpp), or none, which is never ready. */
#include <signal.h>
#include <sys/wait.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/machine/base/clock.h"
#include "platform/machine/state/critical.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "platform/machine/services/printer.h"
#include "platform/machine/services/printer_process.h"
#include "platform/machine/services/printer_state.h"

namespace {

// Bounds the shutdown's wait for killed commands, in host clock milliseconds.
constexpr int reap_limit_ms = 2000;
constexpr int no_handler_code = ERR_NO_SUCH_FILE;

int fault(unsigned device_code) {
    return critical_printer(device_code, no_handler_code);
}

// Collects commands that outlived their kill. waitpid gives 0 only while the child still runs; its
// pid or an error both drop the entry. The index stays put after an erase, because the next entry
// has moved into its place.
void reap_finished() {
    std::vector<pid_t>& list = printer_state().unreaped;
    for (size_t i = 0; i < list.size();) {
        if (waitpid(list[i], nullptr, WNOHANG) != 0) list.erase(list.begin() + static_cast<long>(i));
        else ++i;
    }
}

bool never_ready(PrinterState&) {
    return false;
}

// The null write is what printer_write tests before it calls a back end.
const PrinterBackend none_backend = {nullptr, never_ready};

/* By PrinterKind, in its order. */
const PrinterBackend* const backends[] = {&none_backend, &printer_file_backend, &printer_command_backend,
                                          &printer_queue_backend};
// A kind added after queue without a row here fails to build; the order of the rows is not
// checked.
static_assert(std::size(backends) == static_cast<size_t>(PrinterKind::queue) + 1);

/* The back end of the printer's setting. */
const PrinterBackend& printer_backend_of(const PrinterState& p) {
    return *backends[static_cast<size_t>(p.setting.kind)];
}

}  // namespace

// "|lpr -h" gives a command with the target "lpr -h"; an empty text keeps the default kind, none.
// The character set stays at its default for the caller to change.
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
    PrinterState& p = printer_state();
    // Goes before the reaping, since a command that does not end in time is added to unreaped
    // here.
    printer_stop_attempt(p);
    reap_finished();
    p.setting = setting;
    p.ready_override = -1;
    p.queue.clear();
    p.job.clear();
    p.state = PrinterJobState::idle;
    p.failed_at_end = false;
    // With -1 a retry has no group to cut off the file.
    p.group_start = -1;
    p.group_written = 0;
}

void printer_shutdown() {
    PrinterState& p = printer_state();
    printer_stop_attempt(p);
    for (pid_t pid : p.unreaped) kill(pid, SIGKILL);
    int64_t deadline = clock_host_millis() + reap_limit_ms;
    while (!p.unreaped.empty() && clock_host_millis() < deadline) {
        reap_finished();
        if (!p.unreaped.empty()) pause_ms(5);
    }
    p.state = PrinterJobState::idle;
    p.job.clear();
}

void printer_clear_error() {
    PrinterState& p = printer_state();
    // Only a failed job turns to retrying, so a clear without a fault changes nothing.
    if (p.state == PrinterJobState::failed) p.state = PrinterJobState::retrying;
}

int printer_write(const char* data, size_t size) {
    unsigned device_code = 0;
    int drive = 0;
    // Returns before the back end is reached, so the job's state stays as it was.
    if (fault_due(FaultSite::printer, &device_code, &drive)) return fault(device_code);
    PrinterState& p = printer_state();
    const PrinterBackend& backend = printer_backend_of(p);
    if (!backend.write) return fault(DEV_NOT_READY);
    reap_finished();
    std::string bytes;
    printer_encode(p.setting.charset, data, size, bytes);
    unsigned code = backend.write(p, bytes);
    if (code == 0) return 0;
    // Closes the attempt but keeps the job's bytes and the group's record, which a retry needs.
    // The state is set before the critical error is raised.
    printer_stop_attempt(p);
    p.state = PrinterJobState::failed;
    return fault(code);
}

uint8_t sys_printer_status() {
    PrinterState& p = printer_state();
    // An override of 0 or 1 wins over the back end's check, but printer_write does not look at it.
    // The check can have effects: a file path is created if missing, and the queue is looked up
    // again.
    bool ready = p.ready_override >= 0 ? p.ready_override != 0 : printer_backend_of(p).ready(p);
    return ready ? 0x90 : 0x08;
}

void plat_set_printer_ready(int ready) {
    printer_state().ready_override = ready < 0 ? -1 : (ready ? 1 : 0);
}

void plat_set_printer_stall_limit(int ms) {
    printer_state().stall_limit_ms = ms > 0 ? ms : printer_default_stall_limit_ms;
}

void plat_set_printer_file_limit(long long bytes) {
    // Any negative value means no limit, while 0 is a real one: even an empty regular file is then
    // out of paper.
    printer_state().file_limit = bytes < 0 ? -1 : bytes;
}
