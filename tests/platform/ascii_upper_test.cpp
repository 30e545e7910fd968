// SPDX-License-Identifier: MIT
/* The machine's one upper-casing: a to z only, the bytes next to them and
 * every byte past ASCII (CP437 and UTF-8 letters too) kept as they are. */
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/base/ascii_upper.h"

namespace {

TEST(AsciiUpper, LettersAToZOnly) {
    struct Case {
        unsigned char in, out;
    };
    const Case cases[] = {
        {'a', 'A'}, {'m', 'M'}, {'z', 'Z'}, {'A', 'A'},   {'Z', 'Z'},   {'`', '`'},   {'{', '{'},
        {'@', '@'}, {'[', '['}, {'0', '0'}, {'~', '~'},   {0x00, 0x00}, {0x81, 0x81}, {0xA0, 0xA0},
        {0xC3, 0xC3}, {0xE1, 0xE1}, {0xFF, 0xFF},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.in));
        EXPECT_EQ(ascii_upper(k.in), k.out);
        EXPECT_EQ(ascii_upper(static_cast<char>(k.in)), static_cast<char>(k.out));
    }
    EXPECT_EQ(ascii_upper(std::string_view("caf\xc3\xa9~1.txt")), "CAF\xc3\xa9~1.TXT");
}

TEST(AsciiUpper, EqualOnceUpperCased) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"readme.txt", "README.TXT", true}, {"ReadMe", "rEADmE", true}, {"", "", true},
        {"utf-8", "UTF-8", true},           {"a", "b", false},          {"abc", "abcd", false},
        {"`", "@", false},                  {"{", "[", false},          {"\xe9", "\xc9", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.a) + " / " + k.b);
        EXPECT_EQ(ascii_upper_equal(k.a, k.b), k.equal);
        EXPECT_EQ(ascii_upper_equal(k.b, k.a), k.equal);
    }
}

}  // namespace
