/* The new files not yet renamed or removed, kept in fixed slots so that a
 * signal handler can remove them without allocating (see new_files.h). */
#include "platform/machine/new_files.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "platform/fatal_signals.h"

namespace {

constexpr int SLOTS = 8;

struct Slot {
    bool used = false;
    char host[PATH_MAX];
};

Slot slots[SLOTS];

void remove_from_signal() {
    for (Slot& slot : slots)
        if (slot.used) unlink(slot.host);
}

}  // namespace

bool new_file_made(const std::string& host) {
    if (host.size() >= PATH_MAX) return false;
    fatal_signals_hook(remove_from_signal);
    for (Slot& slot : slots) {
        if (slot.used) continue;
        std::memcpy(slot.host, host.c_str(), host.size() + 1);
        slot.used = true;
        return true;
    }
    return false;
}

void new_file_gone(const std::string& host) {
    for (Slot& slot : slots)
        if (slot.used && host == slot.host) slot.used = false;
}
