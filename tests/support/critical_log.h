// SPDX-License-Identifier: MIT
/* Critical errors as a handler saw them, for tests that let every one fail
 * its call: the error code, the status and word 8 of the device header. */
#pragma once

#include <cstdint>
#include <vector>

namespace critical_log {

struct Raised {
    unsigned code;
    unsigned status;
    uint16_t word8;
};
/* Every error since the test cleared it, in order. */
extern std::vector<Raised> raised;

/* Notes the error in raised and fails the call. */
void failing_handler(unsigned code, unsigned status, const uint8_t* header);

}  // namespace critical_log
