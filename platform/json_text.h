// SPDX-License-Identifier: MIT
/* Host bytes and machine texts as JSON string values, for the listings a
 * program reads.  A JSON string holds Unicode, a host name holds bytes:
 * valid UTF-8 goes in as it is (control characters, the C1 range,
 * U+2028 and U+2029 as \u escapes, so no byte of it acts on a terminal),
 * each byte that is not part of valid UTF-8 as U+FFFD.  Where that loses
 * bytes, a second field beside it, the name with "_hex" after it, holds
 * every byte as two lower-case hex digits, so the bytes always come back.
 * Pure text, no state. */
#pragma once

#include <string>
#include <string_view>

/* True when text is valid UTF-8 throughout (no overlong form, surrogate or
 * code point past U+10FFFF). */
bool utf8_valid(std::string_view text);

/* Appends text as a JSON string, quotes included. */
void append_json_string(std::string& out, std::string_view text);

/* Appends "key":"value" for host bytes, and "key_hex":"..." after it when
 * they are not valid UTF-8. */
void append_json_bytes(std::string& out, const char* key, std::string_view bytes);
