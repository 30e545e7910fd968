// SPDX-License-Identifier: MIT
/* Fuzz target: the key decoder on arbitrary bytes, decoded to the end both
 * before and at the lone-Esc deadline; each key or drop must consume 1..n
 * bytes and a partial answer is only allowed before the deadline. */
#include <cstdlib>
#include <initializer_list>

#include "platform/console/key_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (unsigned waited : {0u, KEY_ESC_WAIT_MS}) {
        for (size_t at = 0; at < size;) {
            KeyPress k{};
            size_t used = 0;
            KeyDecodeStatus st = key_decode(data + at, size - at, waited, &k, &used);
            if (st == KeyDecodeStatus::partial && waited == 0) st = key_decode(data + at, size - at, KEY_ESC_WAIT_MS, &k, &used);
            if (st != KeyDecodeStatus::key && st != KeyDecodeStatus::dropped) std::abort();
            if (used == 0 || used > size - at) std::abort();
            at += used;
        }
    }
    return 0;
}
