/* The printer's character sets: the names OSTREL_PRINTER_CHARSET takes and
 * the bytes of each set for the box characters, letters, the arrow and the
 * printer's control bytes. */
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/printer_charset.h"

namespace {

TEST(PrinterCharset, Names) {
    struct Case {
        const char* text;
        bool known;
        PrinterCharset charset;
    };
    const Case cases[] = {
        {"", true, PrinterCharset::utf8},       {"UTF-8", true, PrinterCharset::utf8},
        {"utf8", true, PrinterCharset::utf8},   {"cp437", true, PrinterCharset::cp437},
        {"CP437", true, PrinterCharset::cp437}, {"437", true, PrinterCharset::cp437},
        {"Ascii", true, PrinterCharset::ascii}, {"latin1", false, PrinterCharset::utf8},
        {"utf-8 ", false, PrinterCharset::utf8}, {"asciix", false, PrinterCharset::utf8},
    };
    for (const Case& c : cases) {
        PrinterCharset got = PrinterCharset::utf8;
        EXPECT_EQ(printer_charset_parse(c.text, &got), c.known) << c.text;
        if (c.known) {
            EXPECT_EQ(got, c.charset) << c.text;
        }
    }
}

TEST(PrinterCharset, Bytes) {
    struct Case {
        const char* in;
        const char* utf8;
        const char* ascii;
    };
    const Case cases[] = {
        {"\xC7\xC4", "\xE2\x95\x9F\xE2\x94\x80", "+-"},          // tree lead-in
        {"\xBA  \xD3\xC4", "\xE2\x95\x91  \xE2\x95\x99\xE2\x94\x80", "|  +-"},
        {"\xB3\xCD\xDA\xC5", "\xE2\x94\x82\xE2\x95\x90\xE2\x94\x8C\xE2\x94\xBC", "|-++"},
        {"\x11", "\xE2\x97\x84", "<"},                            // the arrow of the prompts
        {"CAF\x90 \x81\xE1", "CAF\xC3\x89 \xC3\xBC\xC3\x9F", "CAFE uss"},
        {"\xDB\xB0\xFA\x7F", "\xE2\x96\x88\xE2\x96\x91\xC2\xB7\xE2\x8C\x82", "##.?"},
        {"a\n\r\f\t\bz", "a\n\r\f\t\bz", "a\n\r\f\t\bz"},        // the printer's controls pass
        {"~ !", "~ !", "~ !"},
    };
    for (const Case& c : cases) {
        std::string in = c.in;
        std::string utf8, ascii, cp437;
        printer_encode(PrinterCharset::utf8, in.data(), in.size(), utf8);
        printer_encode(PrinterCharset::ascii, in.data(), in.size(), ascii);
        printer_encode(PrinterCharset::cp437, in.data(), in.size(), cp437);
        EXPECT_EQ(utf8, c.utf8) << c.in;
        EXPECT_EQ(ascii, c.ascii) << c.in;
        EXPECT_EQ(cp437, in);
    }
    // Every byte in cp437 is itself; in ASCII nothing above 0x7E is left.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string same, ascii;
    printer_encode(PrinterCharset::cp437, all.data(), all.size(), same);
    printer_encode(PrinterCharset::ascii, all.data(), all.size(), ascii);
    EXPECT_EQ(same, all);
    for (char ch : ascii) EXPECT_LT(static_cast<unsigned char>(ch), 0x7F);
}

}  // namespace
