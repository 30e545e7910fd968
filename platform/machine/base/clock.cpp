// SPDX-License-Identifier: MIT
#include "platform/machine/base/clock.h"

#include <atomic>
#include <ctime>

namespace {

// Serves wall and steady time from one process-wide set of atomics, or from the host's clocks
// while the matching flag is clear. The two flags are independent, so one time can be held while
// the other runs. The micros, millis and seconds readings go through steady_micros, so they share
// one held time and each of them moves it on by step. clock_host_millis calls host_micros directly
// and neither sees nor moves the held time.
struct Clock {
    std::atomic<bool> wall_fixed{false}, steady_fixed{false};
    std::atomic<int64_t> wall{0}, steady{0}, step{0};
};

Clock& the_clock() {
    static Clock* instance = new Clock;  /* never destroyed: workers may read it at exit */
    return *instance;
}

int64_t host_micros(clockid_t id) {
    struct timespec now;
    clock_gettime(id, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

/* The steady time in microseconds; clock id is the host's clock to read
 * when no test set one. */
int64_t steady_micros(clockid_t id) {
    Clock& c = the_clock();
    if (!c.steady_fixed.load(std::memory_order_relaxed)) return host_micros(id);
    int64_t step = c.step.load(std::memory_order_relaxed);
    // One atomic add per reading gives concurrent readers distinct times whenever step is not 0.
    // With steady 1000 and step 5, the first reading returns 1005.
    return c.steady.fetch_add(step, std::memory_order_relaxed) + step;
}

}  // namespace

void clock_set(const ClockSetting& setting) {
    Clock& c = the_clock();
    c.wall = setting.wall;
    c.steady = setting.steady;
    c.step = setting.step;
    c.wall_fixed = setting.wall_fixed;
    c.steady_fixed = setting.steady_fixed;
}

ClockSetting clock_setting() {
    Clock& c = the_clock();
    return {c.wall_fixed, c.wall, c.steady_fixed, c.steady, c.step};
}

ClockSetting clock_standing(int64_t wall, int64_t seconds) {
    return {true, wall, true, seconds * 1000000, 0};
}

bool clock_move_on(int64_t micros) {
    Clock& c = the_clock();
    bool was_fixed = c.steady_fixed;
    if (!was_fixed) {
        c.steady = host_micros(CLOCK_MONOTONIC_COARSE);
        c.steady_fixed = true;
    }
    c.steady += micros;
    return was_fixed;
}

void clock_steady_back() {
    Clock& c = the_clock();
    c.steady_fixed = false;
    // clock_move_on leaves step alone, so a step kept here would make a time it holds later move
    // at each reading.
    c.step = 0;
}

int64_t clock_wall() {
    Clock& c = the_clock();
    return c.wall_fixed ? c.wall.load() : static_cast<int64_t>(time(nullptr));
}

int64_t clock_micros() {
    return steady_micros(CLOCK_MONOTONIC);
}

int64_t clock_millis() {
    return steady_micros(CLOCK_MONOTONIC_COARSE) / 1000;
}

int64_t clock_seconds() {
    return steady_micros(CLOCK_MONOTONIC_COARSE) / 1000000;
}

int64_t clock_host_millis() {
    return host_micros(CLOCK_MONOTONIC) / 1000;
}
