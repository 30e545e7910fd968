// SPDX-License-Identifier: MIT
/* UTF-8 decoding of host names and texts: one sequence at a time, strict
 * (overlong forms, surrogates and code points past U+10FFFF are invalid),
 * so a caller decides itself what an invalid byte stands for. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

/* Decodes one UTF-8 sequence at text[i] of two to four bytes; returns its
 * length, or 0 for an ASCII byte and for an invalid one. */
inline size_t utf8_decode(std::string_view text, size_t i, uint32_t* code) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || c >= 0xF5 || c == 0xC0 || c == 0xC1 || i + len > text.size()) return 0;
    uint32_t value = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(text[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        value = (value << 6) | (d & 0x3F);
    }
    static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[len] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code = value;
    return len;
}
