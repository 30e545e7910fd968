// SPDX-License-Identifier: MIT
/* The character set of what reaches the printer.  The program writes its
 * machine's bytes (code page 437); a Linux print queue, a command or a file
 * gets them as UTF-8 (the default), as they are (cp437, for a real line
 * printer; the symbols 0x00-0x1F and 0x7F, which such a printer takes as
 * its controls, as in ASCII), or as plain ASCII with + - | for the box
 * characters.  Line feeds, carriage returns, form feeds, tabs and
 * backspaces pass unchanged in every set, so the job's form feed is found
 * after the conversion too; no other control byte passes in any set. */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class PrinterCharset { utf8, cp437, ascii };

/* "utf-8" (also "utf8"), "cp437" (also "437") or "ascii", in any case; an
 * empty text is UTF-8.  False for anything else. */
bool printer_charset_parse(std::string_view text, PrinterCharset* charset);

/* Appends the bytes of data in the set to out. */
void printer_encode(PrinterCharset charset, const char* data, size_t size, std::string& out);
