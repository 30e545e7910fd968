// SPDX-License-Identifier: MIT
/* Open descriptors and busy threads of the process, from /proc/self. */
#include "tests/support/process_state.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace process_state {

long open_descriptors() {
    long n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
}

int busy_threads() {
    std::error_code ec;
    /* "/proc/thread-self" names "PID/task/TID" of the calling thread */
    std::string self = fs::read_symlink("/proc/thread-self", ec).filename().string();
    int busy = 0;
    for (fs::directory_iterator it("/proc/self/task", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename() == self) continue;
        std::ifstream in(it->path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;  /* the thread has ended */
        /* "TID (name) S ...": the name may hold blanks and parentheses */
        size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) continue;
        char state = line[close + 2];
        busy += state == 'R' || state == 'D';
    }
    return busy;
}

bool threads_go_idle(int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (busy_threads() == 0) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace process_state
