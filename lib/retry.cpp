// SPDX-License-Identifier: MIT
/* The flag shared with the program's critical-error handler: 1 only after
 * the user answered Retry, until the caller's next attempt clears it. */
#include "lib/ostrel.h"

int16_t retry_flag = 0;
