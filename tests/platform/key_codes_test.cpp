// SPDX-License-Identifier: MIT
/* The US layout of key_codes.h: the scan code and Shift of characters from
 * every row (the numbers a PC keyboard reports), the Alt letters and digits
 * read back from their scan codes, and the keys that end every prompt. */
#include <gtest/gtest.h>

#include "platform/key_codes.h"

namespace {

struct LayoutCase {
    char ch;
    uint8_t scan;
    bool shifted;
};

constexpr LayoutCase LAYOUT_CASES[] = {
    {'1', 2, false},   {'0', 11, false},  {'=', 13, false},  {'!', 2, true},    {'+', 13, true},
    {'q', 16, false},  {'P', 25, true},   {']', 27, false},  {'{', 26, true},   {'a', 30, false},
    {'L', 38, true},   {'`', 41, false},  {'"', 40, true},   {'~', 41, true},   {'\\', 43, false},
    {'|', 43, true},   {'z', 44, false},  {'M', 50, true},   {'/', 53, false},  {'?', 53, true},
    {' ', 57, false},
};

TEST(KeyCodes, CharactersHaveTheirKeyAndShift) {
    for (const LayoutCase& c : LAYOUT_CASES) {
        KeyPress k = us_key_of_char(static_cast<uint8_t>(c.ch));
        SCOPED_TRACE(std::string(1, c.ch));
        EXPECT_EQ(k.ch, static_cast<uint8_t>(c.ch));
        EXPECT_EQ(k.scan, c.scan);
        EXPECT_EQ(k.shift, c.shifted ? KBD_SHIFT_LEFT : 0);
    }
    EXPECT_EQ(us_key_of_char('\x01').scan, 0);  // control bytes are no key of the rows
    EXPECT_EQ(us_key_of_char(0x80).scan, 0);
}

TEST(KeyCodes, AltScanCodesReadBackToLettersAndDigits) {
    for (char c = 'a'; c <= 'z'; ++c)
        EXPECT_EQ(us_alt_char(us_key_of_char(static_cast<uint8_t>(c)).scan), c - 'a' + 'A') << c;
    EXPECT_EQ(us_alt_char(120), '1');
    EXPECT_EQ(us_alt_char(128), '9');
    EXPECT_EQ(us_alt_char(129), '0');
    for (int scan : {0, 1, 2, 11, 26, 39, 57, 72, 119, 130})  // digits without Alt, brackets, ;, space, Up
        EXPECT_EQ(us_alt_char(static_cast<uint8_t>(scan)), 0) << scan;
}

TEST(KeyCodes, EndingKeysAreEnterAbortAndEscTwice) {
    ASSERT_EQ(ENDING_KEY_COUNT, 4u);
    EXPECT_EQ(ENDING_KEYS[0].ch, 13);
    EXPECT_EQ(ENDING_KEYS[0].scan, 0x1C);
    EXPECT_EQ(ENDING_KEYS[1].ch, 'a');
    EXPECT_EQ(ENDING_KEYS[1].scan, 0x1E);
    EXPECT_EQ(ENDING_KEYS[2].ch, 27);
    EXPECT_EQ(ENDING_KEYS[3].scan, 0x01);
}

}  // namespace
