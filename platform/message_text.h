// SPDX-License-Identifier: MIT
/* Host text (an argument, a path, a setting, a host directory) as the
 * program's messages and listings repeat it, so that no byte of it acts
 * on a terminal: printable characters (ASCII, and valid UTF-8 outside the
 * C1 controls U+0080-U+009F) as they are, a backslash as \\, and every
 * other byte as a backslash and three octal digits: \033 for ESC, \012 for
 * a line feed, \302\233 for U+009B, \377 for a byte that is not UTF-8.
 * Pure text, no state. */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/* The escaped text; when it is longer than head + tail + 3 characters
 * (an escape counts as its four), the first head characters, "..." and
 * the last tail, never cutting an escape or a character.  ascii_only: for
 * a line of one byte a cell, every byte past ASCII escaped as well. */
std::string message_text(std::string_view text, size_t head = 60, size_t tail = 80, bool ascii_only = false);

/* The escaped text whole, for listings. */
std::string escaped_text(std::string_view text);
