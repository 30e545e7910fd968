// SPDX-License-Identifier: MIT
#include "platform/machine/dirs/dir_stamp.h"

#include "platform/machine/base/clock.h"

#include <atomic>

namespace {

/* Seconds a stamp must be older than the wall clock before it is trusted. */
constexpr int64_t grain_seconds = 2;

/* Scans started (dir_checks_restart), the low bits of every tick. */
std::atomic<int64_t> scans_started{0};
// Width of the scan count in a tick; the clock's second sits above these bits.
constexpr int scan_bits = 24;

}  // namespace

DirStamp dir_stamp_of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

bool dir_stamp_same(const DirStamp& a, const DirStamp& b) {
    return a.dev == b.dev && a.ino == b.ino && a.mtime_sec == b.mtime_sec && a.mtime_nsec == b.mtime_nsec &&
           a.ctime_sec == b.ctime_sec && a.ctime_nsec == b.ctime_nsec;
}

int64_t dir_check_tick() {
    // The mask keeps the scan count from carrying into the seconds: second 5 with 3 scans started
    // gives 5 * 16777216 + 3 = 83886083.
    return clock_seconds() << scan_bits | (scans_started.load(std::memory_order_relaxed) & ((1 << scan_bits) - 1));
}

void dir_checks_restart() {
    scans_started.fetch_add(1, std::memory_order_relaxed);
}

bool dir_stamp_settled(const DirStamp& stamp) {
    int64_t grain = clock_wall() - grain_seconds;
    // Strictly older: at wall clock 100 the grain is 98, so a time of 97 is settled and 98 is not.
    return stamp.mtime_sec < grain && stamp.ctime_sec < grain;
}

// Takes even an unsettled stamp; that is tested only when dir_guard_holds_for next sees a status.
DirGuard dir_guard_taken(const DirStamp& stamp) {
    return {stamp, dir_check_tick()};
}

bool dir_guard_holds(DirGuard* guard, const std::string& host_dir, bool this_second_enough) {
    int64_t now = dir_check_tick();
    // Compared for equality, so a scan started within the same second also forces a new stat.
    if (this_second_enough && guard->checked_at == now) return true;
    struct stat st;
    return stat(host_dir.c_str(), &st) == 0 && dir_guard_holds_for(guard, st);
}

bool dir_guard_holds_for(DirGuard* guard, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return false;
    DirStamp current = dir_stamp_of(st);
    if (!dir_stamp_same(current, guard->stamp) || !dir_stamp_settled(current)) return false;
    // Reached only on success; a failed check leaves the guard as it was.
    guard->checked_at = dir_check_tick();
    return true;
}
