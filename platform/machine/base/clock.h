// SPDX-License-Identifier: MIT
/* The machine's clock: the wall time the file systems stamp with, and a
 * monotonic one, for "checked within this second", the calls of a long
 * operation's handler, waits and the timing of reads.  The host's clocks,
 * unless a test set its own (clock_set): a fixed wall time, and a
 * monotonic time that stays where it was set or moves on by a step at
 * each reading, so that a test decides what every wait and every timed
 * read sees.  Machine set-up goes back to the host's.  Read by the worker
 * threads too. */
#pragma once

#include <cstdint>

struct ClockSetting {
    bool wall_fixed = false;
    int64_t wall = 0;  /* seconds since the epoch */
    bool steady_fixed = false;
    int64_t steady = 0;  /* microseconds */
    int64_t step = 0;    /* microseconds the steady time moves on at each reading */
};

/* The host's clocks again with the default setting. */
void clock_set(const ClockSetting& setting);
ClockSetting clock_setting();

/* A clock that stands still: wall seconds since the epoch, and the
 * monotonic time at the start of second `seconds`. */
ClockSetting clock_standing(int64_t wall, int64_t seconds);

/* Moves the monotonic time on by micros, holding it from then on where
 * it was the host's (a test's clock that moves only when told); false
 * when it was the host's before. */
bool clock_move_on(int64_t micros);

/* The monotonic time the host's again, the wall time as it was. */
void clock_steady_back();

/* Seconds since the epoch. */
int64_t clock_wall();

/* Monotonic microseconds. */
int64_t clock_micros();

/* Monotonic milliseconds; coarse (a few milliseconds) on the host. */
int64_t clock_millis();

/* Monotonic seconds; coarse on the host. */
int64_t clock_seconds();

/* The host's monotonic milliseconds, whatever a test set: for the bounds
 * on what only the kernel does (a child process ending and being reaped),
 * which a test's time must not cut short, and for a forked child, which
 * has no test of its own.  Async-signal-safe. */
int64_t clock_host_millis();
