// SPDX-License-Identifier: MIT
/* Host bytes as JSON strings: each kind of character as itself or as its
 * escape, the bytes that are not UTF-8 as U+FFFD with every byte in the
 * hex field beside it.  The round trip through a JSON parser is checked
 * end to end (tests/e2e/test_listing_forms.py). */
#include <gtest/gtest.h>

#include <string>

#include "platform/json_text.h"

namespace {

struct Case {
    std::string bytes;
    const char* json;  /* the field append_json_bytes makes for the key "n" */
};

const Case CASES[] = {
    {"plain.txt", R"("n":"plain.txt")"},
    {"", R"("n":"")"},
    {"quote\"back\\slash", R"("n":"quote\"back\\slash")"},
    {"line\nfeed\ttab", R"("n":"line\nfeed\ttab")"},
    {"\x01\x1b[31m\x7f", R"("n":"\u0001\u001b[31m\u007f")"},
    {"cr\r", R"("n":"cr\u000d")"},
    {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\"n\":\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
    {"\xC2\x85next\xC2\x9F", R"("n":"\u0085next\u009f")"},           // C1 controls
    {"\xC2\xA0nbsp", "\"n\":\"\xC2\xA0nbsp\""},                          // the first character past them
    {"\xE2\x80\xA8sep\xE2\x80\xA9", R"("n":"\u2028sep\u2029")"},
    {"bad\xFF", "\"n\":\"bad\xEF\xBF\xBD\",\"n_hex\":\"626164ff\""},
    {"\xC0\xAF", "\"n\":\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"n_hex\":\"c0af\""},              // overlong
    {"\xED\xA0\x80", "\"n\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"n_hex\":\"eda080\""},  // a surrogate
    {"cut\xE2\x82", "\"n\":\"cut\xEF\xBF\xBD\xEF\xBF\xBD\",\"n_hex\":\"637574e282\""},
    {"\xF4\x90\x80\x80", "\"n\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"n_hex\":\"f4908080\""},
    {"\"\xFF\\", "\"n\":\"\\\"\xEF\xBF\xBD\\\\\",\"n_hex\":\"22ff5c\""},
};

TEST(JsonText, EachCharacterAsItselfOrItsEscapeAndBytesThatAreNotUtf8InHex) {
    for (const Case& c : CASES) {
        std::string out;
        append_json_bytes(out, "n", c.bytes);
        EXPECT_EQ(out, c.json) << c.bytes;
        EXPECT_EQ(utf8_valid(c.bytes), out.find("_hex") == std::string::npos) << c.bytes;
    }
}

TEST(JsonText, AStringOfEveryByteHasNoControlByteLeft) {
    std::string every;
    for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
    std::string out;
    append_json_string(out, every);
    for (char c : out) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << int(c);
    EXPECT_EQ(out.front(), '"');
    EXPECT_EQ(out.back(), '"');
}

}  // namespace
