// SPDX-License-Identifier: MIT
/* The JSON string forms of json_text.h: one pass over the text, each
 * character as itself or as its escape. */
#include "platform/json_text.h"

#include <cstdint>
#include <cstdio>

#include "platform/utf8.h"

namespace {

/* The length of the character at text[i]: 1 for an ASCII byte, the
 * sequence's for valid UTF-8, 0 for a byte that is not part of either. */
size_t character_length(std::string_view text, size_t i, uint32_t* code) {
    auto byte = static_cast<unsigned char>(text[i]);
    *code = byte;
    if (byte < 0x80) return 1;
    return utf8_decode(text, i, code);
}

void append_escape(std::string& out, uint32_t code) {
    char escape[12];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code & 0xFFFF));
    out += escape;
}

bool needs_escape(uint32_t code) {
    return code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0) || code == 0x2028 || code == 0x2029;
}

}  // namespace

bool utf8_valid(std::string_view text) {
    uint32_t code = 0;
    for (size_t i = 0; i < text.size();) {
        size_t length = character_length(text, i, &code);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    uint32_t code = 0;
    for (size_t i = 0; i < text.size();) {
        size_t length = character_length(text, i, &code);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  /* U+FFFD for a byte that is not UTF-8 */
            ++i;
            continue;
        }
        if (code == '"' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code == '\n') {
            out += "\\n";
        } else if (code == '\t') {
            out += "\\t";
        } else if (needs_escape(code)) {
            append_escape(out, code);
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    out += '"';
}

void append_json_bytes(std::string& out, const char* key, std::string_view bytes) {
    out += '"';
    out += key;
    out += "\":";
    append_json_string(out, bytes);
    if (utf8_valid(bytes)) return;
    static const char digits[] = "0123456789abcdef";
    out += ",\"";
    out += key;
    out += "_hex\":\"";
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    out += '"';
}
