// SPDX-License-Identifier: MIT
/* The escaped form of message_text.h.  A text is walked as characters:
 * one byte, or one whole UTF-8 sequence; each shows as itself or as its
 * escape, and the cut of a long text falls between characters. */
#include "platform/message_text.h"

#include <cstdint>
#include <cstdio>

#include "platform/utf8.h"

namespace {

struct Character {
    size_t size;   /* bytes of the text */
    size_t width;  /* characters shown: 1, 2 for \\, 4 for an escape */
    bool plain;    /* shown as itself */
};

Character character_at(std::string_view text, size_t i, bool ascii_only) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') return {1, 2, false};
    if (byte >= 0x20 && byte < 0x7F) return {1, 1, true};
    uint32_t code = 0;
    size_t length = byte >= 0x80 && !ascii_only ? utf8_decode(text, i, &code) : 0;
    if (length > 0 && code >= 0xA0) return {length, 1, true};
    return {1, 4, false};
}

void append(std::string& out, std::string_view text, size_t i, const Character& c) {
    if (c.plain) {
        out.append(text.substr(i, c.size));
    } else if (text[i] == '\\') {
        out += "\\\\";
    } else {
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(text[i]));
        out += escape;
    }
}

/* The characters of text from byte from to byte to, escaped. */
void append_range(std::string& out, std::string_view text, size_t from, size_t to, bool ascii_only) {
    for (size_t i = from; i < to;) {
        Character c = character_at(text, i, ascii_only);
        append(out, text, i, c);
        i += c.size;
    }
}

size_t shown_width(std::string_view text, bool ascii_only) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        Character c = character_at(text, i, ascii_only);
        width += c.width;
        i += c.size;
    }
    return width;
}

}  // namespace

std::string escaped_text(std::string_view text) {
    std::string out;
    append_range(out, text, 0, text.size(), false);
    return out;
}

std::string message_text(std::string_view text, size_t head, size_t tail, bool ascii_only) {
    size_t total = shown_width(text, ascii_only);
    if (total <= head + tail + 3) {
        std::string out;
        append_range(out, text, 0, text.size(), ascii_only);
        return out;
    }
    /* The head: characters while they fit; the tail: from the first
     * character after which no more than tail are left. */
    size_t head_end = 0, tail_start = 0, shown = 0;
    bool head_done = false;
    for (size_t i = 0; i < text.size();) {
        Character c = character_at(text, i, ascii_only);
        if (!head_done && shown + c.width > head) {
            head_done = true;
            head_end = i;
        }
        if (total - shown <= tail) {
            tail_start = i;
            break;
        }
        shown += c.width;
        i += c.size;
        tail_start = i;
    }
    std::string out;
    append_range(out, text, 0, head_end, ascii_only);
    out += "...";
    append_range(out, text, tail_start, text.size(), ascii_only);
    return out;
}
