// SPDX-License-Identifier: MIT
/* ASCII upper case: a to z become A to Z, every other byte stays as it
 * is.  DOS paths, patterns and 8.3 names are matched and keyed in this
 * case; the upper case of characters past ASCII is the code page's
 * (cp437.h). */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr unsigned char ascii_upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

constexpr char ascii_upper(char c) {
    return static_cast<char>(ascii_upper(static_cast<unsigned char>(c)));
}

inline void ascii_upper_in_place(std::string* text) {
    for (char& c : *text) c = ascii_upper(c);
}

inline std::string ascii_upper(std::string_view text) {
    std::string out(text);
    ascii_upper_in_place(&out);
    return out;
}

/* a and b the same once upper-cased. */
inline bool ascii_upper_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}
