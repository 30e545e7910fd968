// SPDX-License-Identifier: MIT
/* The handler that notes each critical error and fails the call. */
#include "tests/support/critical_log.h"

#include "platform/disk.h"

namespace critical_log {

std::vector<Raised> raised;

void failing_handler(unsigned code, unsigned status, const uint8_t* header) {
    raised.push_back({code, status, static_cast<uint16_t>(header[8] | (header[9] << 8))});
    sys_fail_call(-1);
}

}  // namespace critical_log
