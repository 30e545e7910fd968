// SPDX-License-Identifier: MIT
/* The library's one upper-casing of names: a to z only, every other byte
 * (CP437 letters too) as it is. */
#pragma once

#include <cstddef>

/* text in place, within room bytes, up to a NUL when it holds one. */
inline void upper_case(char* text, size_t room) {
    for (size_t i = 0; i < room && text[i] != '\0'; ++i) {
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
    }
}
