// SPDX-License-Identifier: MIT
/* The printer's character sets: the names OSTREL_PRINTER_CHARSET takes and
 * the bytes of each set for the box characters, letters, the arrow and the
 * printer's control bytes. */
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/services/printer_charset.h"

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
        const char* cp437;
    };
    const Case cases[] = {
        {"\xC7\xC4", "\xE2\x95\x9F\xE2\x94\x80", "+-", "\xC7\xC4"},  // tree lead-in
        {"\xBA  \xD3\xC4", "\xE2\x95\x91  \xE2\x95\x99\xE2\x94\x80", "|  +-", "\xBA  \xD3\xC4"},
        {"\xB3\xCD\xDA\xC5", "\xE2\x94\x82\xE2\x95\x90\xE2\x94\x8C\xE2\x94\xBC", "|-++", "\xB3\xCD\xDA\xC5"},
        {"\x11", "\xE2\x97\x84", "<", "<"},                       // the arrow of the prompts
        {"CAF\x90 \x81\xE1", "CAF\xC3\x89 \xC3\xBC\xC3\x9F", "CAFE us", "CAF\x90 \x81\xE1"},
        // What would read best as two or three letters is one in ASCII.
        {"\x91\x92\x9E\xAB\xAE\xAF\xEC\xF1\xF2\xF3",
         "\xC3\xA6\xC3\x86\xE2\x82\xA7\xC2\xBD\xC2\xAB\xC2\xBB\xE2\x88\x9E\xC2\xB1\xE2\x89\xA5\xE2\x89\xA4",
         "aAP?<>?+><", "\x91\x92\x9E\xAB\xAE\xAF\xEC\xF1\xF2\xF3"},
        {"\xDB\xB0\xFA\x7F", "\xE2\x96\x88\xE2\x96\x91\xC2\xB7\xE2\x8C\x82", "##.?", "\xDB\xB0\xFA?"},
        {"a\n\r\f\t\bz", "a\n\r\f\t\bz", "a\n\r\f\t\bz", "a\n\r\f\t\bz"},  // the printer's controls pass
        // A printer's commands (ESC, SO, DC2, CAN) and the bell are symbols
        // of the PC set; the byte 0x9B is a cent sign there.
        {"\x1b\x0e\x12\x18\x07", "\xE2\x86\x90\xE2\x99\xAB\xE2\x86\x95\xE2\x86\x91\xE2\x80\xA2", "<?|^*", "<?|^*"},
        {"\x9b", "\xC2\xA2", "c", "\x9b"},
        {"~ !", "~ !", "~ !", "~ !"},
    };
    for (const Case& c : cases) {
        std::string in = c.in;
        std::string utf8, ascii, cp437;
        printer_encode(PrinterCharset::utf8, in.data(), in.size(), utf8);
        printer_encode(PrinterCharset::ascii, in.data(), in.size(), ascii);
        printer_encode(PrinterCharset::cp437, in.data(), in.size(), cp437);
        EXPECT_EQ(utf8, c.utf8) << c.in;
        EXPECT_EQ(ascii, c.ascii) << c.in;
        EXPECT_EQ(cp437, c.cp437) << c.in;
    }
}

/* Each of the 256 characters is one byte in ASCII and cp437 and one
 * character in UTF-8, so a printed line has the columns of its row. */
TEST(PrinterCharset, OneCharacterForEachCharacter) {
    for (int b = 0; b < 256; ++b) {
        const char in = static_cast<char>(b);
        for (PrinterCharset set : {PrinterCharset::utf8, PrinterCharset::cp437, PrinterCharset::ascii}) {
            std::string out;
            printer_encode(set, &in, 1, out);
            size_t characters = out.size();
            if (set == PrinterCharset::utf8) {
                characters = 0;
                for (char ch : out) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
            }
            EXPECT_EQ(characters, 1u) << "byte " << b << " in set " << static_cast<int>(set);
        }
    }
}

/* Of all 256 bytes, the only control bytes any set lets out are the
 * printer's five (backspace, tab, line feed, form feed, carriage return),
 * each once; cp437 keeps every printable byte, ASCII leaves nothing above
 * 0x7E, UTF-8 no C1 control. */
TEST(PrinterCharset, NoOtherControlByteLeavesAnySet) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string controls = "\b\t\n\f\r";
    for (PrinterCharset set : {PrinterCharset::utf8, PrinterCharset::cp437, PrinterCharset::ascii}) {
        std::string out;
        printer_encode(set, all.data(), all.size(), out);
        std::string seen;
        for (char ch : out) {
            auto byte = static_cast<unsigned char>(ch);
            if (byte < 0x20) seen += ch;
            EXPECT_NE(byte, 0x7F) << static_cast<int>(set);
            if (set == PrinterCharset::ascii) {
                EXPECT_LT(byte, 0x7F);
            }
        }
        EXPECT_EQ(seen, controls) << static_cast<int>(set);
        EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos);
        if (set == PrinterCharset::cp437) {
            EXPECT_EQ(out.substr(out.size() - 128), all.substr(128));
            EXPECT_NE(out.find(all.substr(0x20, 0x5F)), std::string::npos);
        }
    }
}

}  // namespace
