// SPDX-License-Identifier: MIT
/* Host text as messages repeat it: which bytes stay, the escapes of all
 * others (controls, C1 controls in UTF-8, bytes that are not UTF-8, the
 * backslash), and the cut of a long text, which never splits an escape
 * or a character and keeps 100 KB to about 140 characters. */
#include <gtest/gtest.h>

#include <string>

#include "platform/message_text.h"

namespace {

TEST(MessageText, EscapesEveryByteThatIsNotAPrintableCharacter) {
    struct Case {
        std::string in;
        const char* shown;
    };
    const Case cases[] = {
        {"/home/me/Work dir", "/home/me/Work dir"},
        {"caf\xC3\xA9 \xE2\x95\x9F \xF0\x9F\x93\x81", "caf\xC3\xA9 \xE2\x95\x9F \xF0\x9F\x93\x81"},
        {"\x1b]0;title\x07", "\\033]0;title\\007"},
        {"a\nb\rc\fd\te\bf", "a\\012b\\015c\\014d\\011e\\010f"},
        {std::string("nul\0x", 5), "nul\\000x"},
        {"del\x7f", "del\\177"},
        {"csi\xC2\x9B" "31m", "csi\\302\\23331m"},    // U+009B in UTF-8
        {"csi\x9B" "31m", "csi\\23331m"},              // the raw byte, not UTF-8
        {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},              // U+00A0, the first printable past C1
        {"cut \xE2\x95", "cut \\342\\225"},            // a sequence cut short
        {"over\xC0\xAF", "over\\300\\257"},            // an overlong '/'
        {"C:\\DIR\\", "C:\\\\DIR\\\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escaped_text(c.in), c.shown) << c.in;
        EXPECT_EQ(message_text(c.in), c.shown) << c.in;
    }
    for (int b = 0; b < 256; ++b) {
        std::string shown = escaped_text(std::string(1, static_cast<char>(b)));
        for (char ch : shown) {
            auto byte = static_cast<unsigned char>(ch);
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << b;
        }
    }
}

TEST(MessageText, LongTextsAreCutBetweenCharacters) {
    // Up to head + tail + 3 characters the text stays whole.
    std::string fits(143, 'x');
    EXPECT_EQ(message_text(fits), fits);
    std::string longer(144, 'x');
    EXPECT_EQ(message_text(longer), std::string(60, 'x') + "..." + std::string(80, 'x'));
    EXPECT_EQ(message_text("-" + std::string(5000, 'x'), 57, 0), "-" + std::string(56, 'x') + "...");

    // 100 KB of escapes and UTF-8: bounded, and no escape or character is split.
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "\x1b\xC3\xA9" "ab";
    std::string shown = message_text(big);
    EXPECT_LE(shown.size(), 200u);
    // A group "\033éab" shows as 7 characters: 8 groups and the escape of a
    // ninth make the 60 of the head, the end of one group and 11 more the
    // 80 of the tail.
    std::string group = "\\033\xC3\xA9" "ab", groups8, groups11;
    for (int i = 0; i < 8; ++i) groups8 += group;
    for (int i = 0; i < 11; ++i) groups11 += group;
    EXPECT_EQ(shown, groups8 + "\\033" + "..." + "\xC3\xA9" "ab" + groups11);

    // A cut inside an escape moves to before it.
    EXPECT_EQ(message_text("ab\x1b" + std::string(100, 'y'), 4, 10), "ab..." + std::string(10, 'y'));
}

}  // namespace
