// SPDX-License-Identifier: MIT
/* Test fixtures: private host directories that become drives of the
 * emulated machine, and files with chosen sizes and times in them. */
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

#include "platform/disk.h"
#include "platform/machine_hooks.h"

namespace fixture {

/* A fresh directory under $TMPDIR (or /tmp), removed with its contents by
 * remove_tree. */
std::string make_temp_dir(const char* tag);
void remove_tree(const std::string& path);

/* Host file or directory, parents made as needed; mtime in seconds since
 * the epoch (0 = leave the current time). */
void make_file(const std::string& path, size_t size = 0, time_t mtime = 0);
void make_dir(const std::string& path, time_t mtime = 0);

/* Every byte of a host file (empty when it cannot be read). */
std::string read_file(const std::string& path);

/* The UTC time stamp for a calendar date, for mtime arguments (tests run
 * with TZ=UTC). */
time_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

/* Whether the file system of dir makes files without a name (O_TMPFILE). */
bool unnamed_files_allowed(const std::string& dir);

/* Sets up the emulated machine with the given drive map and host cwd and
 * fails the current test when that does not work. */
void machine(const std::string& drive_map, const std::string& host_cwd,
             const MachineOptions& options = MachineOptions{});

/* Until the next machine set-up, every host directory counts as settled,
 * as one left alone for a while does: the directory engine keeps what it
 * reads (its clock stands 10 s ahead of the host's, its monotonic second
 * stands at `second`).  For tests of the kept and read-ahead paths on a
 * fixture just made; a test that calls it again with another second has
 * every kept directory checked again at its next use. */
void settle_directories(long second = 1);

/* Until the next machine set-up, the machine's monotonic clock moves on
 * from the host's time now by step_ms at each reading, so that a wait
 * that only its time limit ends passes that limit in a few readings. */
void race_clock(int64_t step_ms);

/* race_clock(step_ms), on a thread of its own, once path holds something
 * (or 10 s on): a call the test makes may then wait on the host's time
 * until the command it waits for has started.  Joined when it goes. */
struct ClockRacer {
    ClockRacer(std::string path, int64_t step_ms);
    ~ClockRacer();
    ClockRacer(const ClockRacer&) = delete;
    ClockRacer& operator=(const ClockRacer&) = delete;
    std::thread thread;
};

}  // namespace fixture
