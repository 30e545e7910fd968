// SPDX-License-Identifier: MIT
/* Headless console: no terminal at all.  Keys come from a script queue that
 * tests fill; screen output lives only in the shared cell buffer.  When the
 * script runs dry the console hands out Enter, 'a', Esc, Esc, ... so that any
 * waiting program state ends, counts them, and aborts the process after
 * 10,000 of them (a program that never finishes must not hang a test run).
 * Delays and bells only count.  Keys scripted as typed ahead stand for keys
 * typed before the program asked for them: only they can be flushed or
 * taken as a break while a command runs. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/console_backends.h"
#include "platform/console/console_state.h"
#include "platform/key_codes.h"
#include "platform/console/key_decode.h"

namespace {

constexpr unsigned long OVERRUN_LIMIT = 10000;

struct Scripted {
    KeyPress key;
    bool ahead;  /* typed before the program asked */
};

struct HeadlessScript {
    std::deque<Scripted> keys;
    unsigned long overrun = 0;
};

HeadlessScript& script() {
    static HeadlessScript s;
    return s;
}

bool headless_read_key(KeyPress* out, bool wait) {
    HeadlessScript& s = script();
    if (!s.keys.empty()) {
        *out = s.keys.front().key;
        s.keys.pop_front();
        return true;
    }
    if (!wait) return false;
    if (s.overrun >= OVERRUN_LIMIT) {
        std::fprintf(stderr, "headless console: script ran dry %lu keys ago; the program never ended\n",
                     s.overrun);
        std::abort();
    }
    *out = ENDING_KEYS[s.overrun % ENDING_KEY_COUNT];
    ++s.overrun;
    return true;
}

/* Only keys typed ahead have been typed by now: those that lead the
 * script.  The rest are typed when the program waits for them. */
bool headless_take_break() {
    std::deque<Scripted>& keys = script().keys;
    for (size_t i = 0; i < keys.size() && keys[i].ahead; ++i) {
        if (!key_is_break(keys[i].key)) continue;
        keys.erase(keys.begin(), keys.begin() + static_cast<long>(i) + 1);
        return true;
    }
    return false;
}

void headless_flush_typeahead() {
    std::deque<Scripted>& keys = script().keys;
    while (!keys.empty() && keys.front().ahead) keys.pop_front();
}

}  // namespace

const ConsoleBackend console_headless_backend = {
    headless_read_key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, headless_take_break,
    headless_flush_typeahead,
};

void con_open_headless() {
    ErrnoKeep keep;
    script().keys.clear();
    script().overrun = 0;
    console_reset(&console_headless_backend);
}

void con_script_key(uint8_t ch, uint8_t scan, uint8_t shift) {
    ErrnoKeep keep;
    script().keys.push_back({KeyPress{ch, scan, shift}, false});
}

void con_script_typeahead(uint8_t ch, uint8_t scan, uint8_t shift) {
    ErrnoKeep keep;
    script().keys.push_back({KeyPress{ch, scan, shift}, true});
}

/* Plain characters as a US keyboard types them; '\r' and '\n' are Enter. */
void con_script_text(const char* text) {
    ErrnoKeep keep;
    if (!text) return;
    for (const char* p = text; *p; ++p) {
        auto byte = static_cast<uint8_t>(*p);
        KeyPress k{};
        size_t used = 0;
        if (byte == '\n') byte = '\r';
        if (key_decode(&byte, 1, KEY_ESC_WAIT_MS, &k, &used) == KeyDecodeStatus::key)
            script().keys.push_back({k, false});
        else
            script().keys.push_back({KeyPress{byte, 0, 0}, false});
    }
}

/* The bytes arrive all at once, so an unfinished sequence at the end is
 * decided as if the terminal had gone quiet. */
void con_script_bytes(const char* bytes, size_t n) {
    ErrnoKeep keep;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    while (n > 0) {
        KeyPress k{};
        size_t used = 0;
        KeyDecodeStatus st = key_decode(p, n, 0, &k, &used);
        if (st == KeyDecodeStatus::partial) st = key_decode(p, n, KEY_ESC_WAIT_MS, &k, &used);
        if (st == KeyDecodeStatus::key) script().keys.push_back({k, false});
        if (used == 0 || used > n) break;  // the decoder always makes progress; never loop on it
        p += used;
        n -= used;
    }
}

size_t con_script_pending() { return script().keys.size(); }

unsigned long con_script_overrun() { return script().overrun; }
