// SPDX-License-Identifier: MIT
/* The IBM PC character set (code page 437) against Unicode: the glyph of
 * every byte for drawing on a Unicode terminal (0x00 draws as a blank, the
 * control range as the PC's symbols), the byte of a typed character, and the
 * UTF-8 form of a byte.  Pure tables, no state. */
#pragma once

#include <cstddef>
#include <cstdint>

/* The Unicode code point a CP437 byte shows as. */
char32_t cp437_to_unicode(uint8_t byte);

/* The CP437 byte for a code point, or -1 when CP437 has no such character.
 * The blank glyph of byte 0 is not reversed: U+0020 gives 0x20. */
int cp437_from_unicode(char32_t code);

/* UTF-8 of the glyph of a byte into out (at least 4 bytes, no NUL added);
 * returns the length, 1 to 3. */
size_t cp437_to_utf8(uint8_t byte, char* out);
