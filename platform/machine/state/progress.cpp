// SPDX-License-Identifier: MIT
/* Long operations: the one the program has marked, its clock (the
 * machine's, clock.h; a test's moves it on at each point), the
 * count of directories found, and the program's handler, called at most
 * every 100 ms from a point of progress and never from inside itself.
 * Without a marked operation a point costs one test of a flag. */
#include "platform/machine/state/progress.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/machine/base/clock.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"

namespace {

constexpr int64_t call_every_ms = 100;

struct ProgressState {
    ProgressHandler handler = nullptr;
    bool running = false;
    bool stopped = false;
    bool calling = false;
    int operation = 0;
    int64_t started_ms = 0;
    int64_t next_call_ms = 0;
    unsigned long directories = 0;
    char directory[160] = "";
    unsigned test_step_ms = 0;  /* 0: the machine's clock as it runs */
    bool holds_clock = false;   /* the test's steps hold the machine's clock, which was the host's */
};

ProgressState& state() {
    static ProgressState s;
    return s;
}

int64_t now_ms(ProgressState& p) {
    if (p.test_step_ms && !clock_move_on(int64_t{p.test_step_ms} * 1000)) p.holds_clock = true;
    return clock_millis();
}

/* The directory part of a find pattern ("C:\DOS\" of "C:\DOS\*.*"),
 * cut to the buffer. */
void set_directory(ProgressState& p, const char* pattern) {
    p.directory[0] = '\0';
    if (!pattern) return;
    const char* last = std::strrchr(pattern, '\\');
    if (!last) return;
    size_t n = static_cast<size_t>(last - pattern) + 1;
    if (n >= sizeof p.directory) return;
    std::memcpy(p.directory, pattern, n);
    p.directory[n] = '\0';
}

/* The directory being read ("C:\DOS\" of "C:\DOS"), cut to the buffer. */
void set_directory_read(ProgressState& p, std::string_view dos_dir) {
    bool slash = !dos_dir.empty() && dos_dir.back() == '\\';
    size_t n = dos_dir.size() + (slash ? 0 : 1);
    p.directory[0] = '\0';
    if (n >= sizeof p.directory) return;
    std::memcpy(p.directory, dos_dir.data(), dos_dir.size());
    if (!slash) p.directory[n - 1] = '\\';
    p.directory[n] = '\0';
}

/* True when a call of the handler is due now. */
bool call_due(ProgressState& p, int64_t* now) {
    if (p.calling || !p.handler) return false;
    *now = now_ms(p);
    if (*now < p.next_call_ms) return false;
    p.next_call_ms = *now + call_every_ms;
    return true;
}

/* Calls the handler; true when it stopped the operation. */
bool call_handler(ProgressState& p, int64_t now) {
    SysProgress record = {p.operation, static_cast<unsigned long>(now - p.started_ms), p.directories, p.directory};
    int saved = errno;
    p.calling = true;
    int stop = p.handler(&record);
    p.calling = false;
    errno = saved;
    if (stop) p.stopped = true;
    return p.stopped;
}

}  // namespace

bool progress_point(const char* pattern) {
    ProgressState& p = state();
    if (!p.running) return false;
    if (p.stopped) return true;
    int64_t now = 0;
    if (!call_due(p, &now)) return false;
    set_directory(p, pattern);
    return call_handler(p, now);
}

bool progress_waiting(std::string_view dos_dir) {
    ProgressState& p = state();
    if (!p.running) return false;
    if (p.stopped) return true;
    int64_t now = 0;
    if (!call_due(p, &now)) return false;
    if (!dos_dir.empty()) set_directory_read(p, dos_dir);
    return call_handler(p, now);
}

bool progress_stopped() {
    const ProgressState& p = state();
    return p.running && p.stopped;
}

void progress_found(size_t directories) {
    ProgressState& p = state();
    if (p.running) p.directories += directories;
}

void sys_set_progress_handler(ProgressHandler handler) {
    state().handler = handler;
}

void sys_progress_begin(int operation) {
    ProgressState& p = state();
    p.running = true;
    p.stopped = false;
    p.calling = false;
    p.operation = operation;
    p.directories = 0;
    p.directory[0] = '\0';
    p.started_ms = now_ms(p);
    p.next_call_ms = p.started_ms + call_every_ms;
}

bool progress_end() {
    ProgressState& p = state();
    bool stopped = p.running && p.stopped;
    p.running = false;
    p.stopped = false;
    return stopped;
}

void plat_progress_clock(unsigned ms_per_point) {
    ProgressState& p = state();
    p.test_step_ms = ms_per_point;
    if (ms_per_point == 0 && p.holds_clock) clock_steady_back();
    if (ms_per_point == 0) p.holds_clock = false;
}
