// SPDX-License-Identifier: MIT
/* Code page 437 to the printer's character set: UTF-8 through the glyph
 * table of cp437.cpp, ASCII through a table of its own (the box characters
 * as + - |, letters without their accents, the rest as '?'), one byte for
 * each character so that a printed line keeps the columns of the screen.  A printer
 * with the PC character set takes the bytes as they are, but for the
 * symbols 0x00-0x1F and 0x7F: those bytes are its controls (ESC begins a
 * command, SO widens the line, CAN drops it), so they go as in ASCII.
 * Stateless. */
#include "platform/machine/services/printer_charset.h"

#include <cstdint>

#include "platform/cp437.h"
#include "platform/machine/base/ascii_upper.h"

namespace {

/* The control bytes a printer acts on; everything else below 0x20 is one
 * of the PC's symbols. */
bool printer_control(uint8_t byte) {
    return byte == 8 || byte == 9 || byte == 10 || byte == 12 || byte == 13;
}

/* ASCII of the symbols 0x00-0x1F (the arrows and the triangles; '?' else). */
constexpr char ASCII_LOW[] =
    " ??????*?o?????*"  /* 00 */
    "><|!?\?-|^v><+-^v"; /* 10 */
static_assert(sizeof ASCII_LOW == 0x20 + 1);

/* ASCII of 0x80-0xFF. */
constexpr char ASCII_HIGH[] =
    "CueaaaaceeeiiiAA"  /* 80 */
    "EaAooouuyOUcLYPf"  /* 90 */
    "aiounNao?--?\?!<>"  /* A0 */
    "###|++++++|+++++"  /* B0 */
    "++++-++++++++-++"  /* C0 */
    "+++++++++++#####"  /* D0 */
    "asGpSsutFOOd?fen"  /* E0 */
    "=+><()/~o..vn2# "; /* F0 */
static_assert(sizeof ASCII_HIGH == 0x80 + 1);

void encode_utf8(const char* data, size_t size, std::string& out) {
    char glyph[4];
    for (size_t i = 0; i < size; ++i) {
        auto byte = static_cast<uint8_t>(data[i]);
        if (printer_control(byte) || (byte >= 0x20 && byte < 0x7F)) {
            out += static_cast<char>(byte);
            continue;
        }
        out.append(glyph, cp437_to_utf8(byte, glyph));
    }
}

/* ASCII of a symbol below 0x20 or of 0x7F. */
char ascii_of_symbol(uint8_t byte) {
    return byte < 0x20 ? ASCII_LOW[byte] : '?';
}

void encode_cp437(const char* data, size_t size, std::string& out) {
    for (size_t i = 0; i < size; ++i) {
        auto byte = static_cast<uint8_t>(data[i]);
        if ((byte < 0x20 && !printer_control(byte)) || byte == 0x7F)
            out += ascii_of_symbol(byte);
        else
            out += static_cast<char>(byte);
    }
}

void encode_ascii(const char* data, size_t size, std::string& out) {
    for (size_t i = 0; i < size; ++i) {
        auto byte = static_cast<uint8_t>(data[i]);
        if (printer_control(byte) || (byte >= 0x20 && byte < 0x7F))
            out += static_cast<char>(byte);
        else if (byte < 0x20 || byte == 0x7F)
            out += ascii_of_symbol(byte);
        else
            out += ASCII_HIGH[byte - 0x80];
    }
}

struct CharsetName {
    const char* name;  /* lower case */
    PrinterCharset charset;
};
constexpr CharsetName CHARSET_NAMES[] = {
    {"", PrinterCharset::utf8},       {"utf-8", PrinterCharset::utf8},  {"utf8", PrinterCharset::utf8},
    {"cp437", PrinterCharset::cp437}, {"437", PrinterCharset::cp437},   {"ascii", PrinterCharset::ascii},
};

}  // namespace

bool printer_charset_parse(std::string_view text, PrinterCharset* charset) {
    for (const CharsetName& n : CHARSET_NAMES)
        if (ascii_upper_equal(text, n.name)) {
            *charset = n.charset;
            return true;
        }
    return false;
}

void printer_encode(PrinterCharset charset, const char* data, size_t size, std::string& out) {
    switch (charset) {
    case PrinterCharset::cp437:
        encode_cp437(data, size, out);
        break;
    case PrinterCharset::utf8:
        encode_utf8(data, size, out);
        break;
    case PrinterCharset::ascii:
        encode_ascii(data, size, out);
        break;
    }
}
