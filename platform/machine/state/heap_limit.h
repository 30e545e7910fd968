// SPDX-License-Identifier: MIT
/* The emulated machine's heap limit: sys_malloc fails with errno 8 once the
 * live blocks would hold more than the limit, as the machine's own memory
 * ran out, so a huge or endless input (a sparse tree log) ends with "Not
 * enough memory" instead of taking the host's memory. */
#pragma once

#include <cstddef>
#include <string>

/* 0 = no limit. */
void heap_set_limit(size_t bytes);

/* The limit an OSTREL_HEAP_LIMIT text gives: a whole number of bytes with
 * an optional K, M, G or T (powers of 1024); unset or empty: a quarter of
 * the physical memory.  False with a message for any other text. */
bool heap_limit_setting(const char* text, size_t* bytes, std::string* message);
