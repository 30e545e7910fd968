// SPDX-License-Identifier: MIT
/* The retry loop every library call of a disk service stands in: clear
 * retry_flag, make the call, and make it again while the critical-error
 * handler has set the flag (the user answered Retry). */
#pragma once

#include "lib/ostrel.h"

template <class Call>
auto retry_call(Call call) {
    decltype(call()) result;
    do {
        retry_flag = 0;
        result = call();
    } while (retry_flag);
    return result;
}
