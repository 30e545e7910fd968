// SPDX-License-Identifier: MIT
/* Terminal bytes -> PC keystrokes.  The keys are data: the US layout of
 * key_codes.h for every printable character, a table of canonical escape
 * sequences (xterm forms), a table of other terminals' variants mapped onto them, and
 * the scan codes each extended key takes with Shift, Alt or Ctrl.
 * The function reads no clock: the caller says how long the first byte has
 * waited.  Every call that returns key or dropped consumes at least one
 * byte, and nothing outside bytes[0..n) is read. */
#include "platform/console/key_decode.h"

#include <cstring>

#include "platform/cp437.h"
#include "platform/key_codes.h"

namespace {

constexpr uint8_t ESC = 0x1B;
/* An unfinished sequence longer than this is not a key of any terminal. */
constexpr size_t SEQ_MAX = 64;

/* Control bytes that are keys of their own rather than Ctrl+letter.  Only
 * CR is Enter: the raw mode clears ICRNL and every terminal sends CR for
 * its Enter key, so LF can only be Ctrl+J. */
struct ControlKey {
    uint8_t byte;
    KeyPress key;
};
constexpr ControlKey CONTROL_KEYS[] = {
    {0x0D, ENTER_KEY},
    {0x09, {9, SCAN_TAB, 0}},
    {0x08, {8, SCAN_BACKSPACE, 0}},
    {0x7F, {8, SCAN_BACKSPACE, 0}},
    /* Ctrl with 2, \, ], 6 and -: the key's own scan code */
    {0x00, {0, us_key_of_char('2').scan, KBD_CTRL}},
    {0x1C, {0x1C, us_key_of_char('\\').scan, KBD_CTRL}},
    {0x1D, {0x1D, us_key_of_char(']').scan, KBD_CTRL}},
    {0x1E, {0x1E, us_key_of_char('6').scan, KBD_CTRL}},
    {0x1F, {0x1F, us_key_of_char('-').scan, KBD_CTRL}},
};

/* A single ASCII byte other than Esc as a key, without Alt. */
KeyPress ascii_key(uint8_t b) {
    for (const ControlKey& c : CONTROL_KEYS)
        if (c.byte == b) return c.key;
    if (b >= 1 && b <= 26) {  // Ctrl+letter: the letter's scan code
        return KeyPress{b, us_key_of_char(static_cast<uint8_t>('a' + b - 1)).scan, KBD_CTRL};
    }
    return us_key_of_char(b);
}

/* Alt + an ASCII byte: no character, the Alt scan code. */
KeyPress alt_ascii_key(uint8_t b) {
    if (b >= '1' && b <= '9') return KeyPress{0, static_cast<uint8_t>(SCAN_ALT_1 + (b - '1')), KBD_ALT};
    if (b == '0') return KeyPress{0, SCAN_ALT_0, KBD_ALT};
    KeyPress k = ascii_key(b);
    return KeyPress{0, k.scan, static_cast<uint8_t>(KBD_ALT | (k.shift & KBD_CTRL))};
}

/* ---- escape sequences ----------------------------------------------- */

constexpr uint8_t MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4;

/* Canonical sequences, written without the leading Esc. */
struct SeqKey {
    const char* seq;
    KeyPress key;
};
constexpr SeqKey CANONICAL[] = {
    {"[A", {0, SCAN_UP, 0}},      {"[B", {0, SCAN_DOWN, 0}},  {"[D", {0, SCAN_LEFT, 0}},
    {"[C", {0, SCAN_RIGHT, 0}},   {"[H", {0, SCAN_HOME, 0}},  {"[F", {0, SCAN_END, 0}},
    {"[5~", {0, SCAN_PGUP, 0}},   {"[6~", {0, SCAN_PGDN, 0}}, {"[2~", {0, SCAN_INS, 0}},
    {"[3~", {0, SCAN_DEL, 0}},    {"[E", {0, SCAN_CENTRE, 0}}, {"[Z", {0, SCAN_TAB, KBD_SHIFT_LEFT}},
    {"OP", {0, SCAN_F1, 0}},      {"OQ", {0, SCAN_F1 + 1, 0}}, {"OR", {0, SCAN_F1 + 2, 0}},
    {"OS", {0, SCAN_F1 + 3, 0}},  {"[15~", {0, SCAN_F1 + 4, 0}}, {"[17~", {0, SCAN_F1 + 5, 0}},
    {"[18~", {0, SCAN_F1 + 6, 0}}, {"[19~", {0, SCAN_F1 + 7, 0}}, {"[20~", {0, SCAN_F1 + 8, 0}},
    {"[21~", {0, SCAN_F1 + 9, 0}}, {"[23~", {0, SCAN_F11, 0}},  {"[24~", {0, SCAN_F12, 0}},
    /* keypad in application mode: the Num Lock character, the keypad scan */
    {"Op", {'0', SCAN_INS, 0}},   {"Oq", {'1', SCAN_END, 0}},  {"Or", {'2', SCAN_DOWN, 0}},
    {"Os", {'3', SCAN_PGDN, 0}},  {"Ot", {'4', SCAN_LEFT, 0}}, {"Ou", {'5', SCAN_CENTRE, 0}},
    {"Ov", {'6', SCAN_RIGHT, 0}}, {"Ow", {'7', SCAN_HOME, 0}}, {"Ox", {'8', SCAN_UP, 0}},
    {"Oy", {'9', SCAN_PGUP, 0}},  {"On", {'.', SCAN_DEL, 0}},  {"OM", ENTER_KEY},
    {"Ok", {'+', 0x4E, 0}}, {"Om", {'-', 0x4A, 0}}, {"Oj", {'*', 0x37, 0}}, {"Oo", {'/', 0x35, 0}},
};

/* Other terminals' forms of the same keys. */
struct SeqVariant {
    const char* seq;
    const char* canonical;
    uint8_t mods;
};
constexpr SeqVariant VARIANTS[] = {
    /* xterm in cursor-key application mode */
    {"OA", "[A", 0}, {"OB", "[B", 0}, {"OC", "[C", 0}, {"OD", "[D", 0}, {"OH", "[H", 0}, {"OF", "[F", 0},
    /* F1-F4 with a modifier come as CSI 1;m P-S */
    {"[P", "OP", 0}, {"[Q", "OQ", 0}, {"[R", "OR", 0}, {"[S", "OS", 0},
    /* tmux, screen and the linux console */
    {"[1~", "[H", 0}, {"[4~", "[F", 0}, {"[G", "[E", 0},
    {"[[A", "OP", 0}, {"[[B", "OQ", 0}, {"[[C", "OR", 0}, {"[[D", "OS", 0}, {"[[E", "[15~", 0},
    /* rxvt */
    {"[7~", "[H", 0}, {"[8~", "[F", 0},
    {"[11~", "OP", 0}, {"[12~", "OQ", 0}, {"[13~", "OR", 0}, {"[14~", "OS", 0},
    {"Oa", "[A", MOD_CTRL}, {"Ob", "[B", MOD_CTRL}, {"Oc", "[C", MOD_CTRL}, {"Od", "[D", MOD_CTRL},
    {"[a", "[A", MOD_SHIFT}, {"[b", "[B", MOD_SHIFT}, {"[c", "[C", MOD_SHIFT}, {"[d", "[D", MOD_SHIFT},
};

/* Scan codes of the extended keys plain, with Shift, with Alt, with Ctrl
 * (the modified codes are needed nowhere else). */
struct ModScans {
    uint8_t plain, shift, alt, ctrl;
};
constexpr ModScans MOD_SCANS[] = {
    {72, 72, 152, 141},  {80, 80, 160, 145},  {75, 75, 155, 115},  {77, 77, 157, 116},
    {71, 71, 151, 119},  {79, 79, 159, 117},  {73, 73, 153, 132},  {81, 81, 161, 118},
    {82, 82, 162, 146},  {83, 83, 163, 147},  {76, 76, 76, 143},   {15, 15, 165, 148},
    {59, 84, 104, 94},   {60, 85, 105, 95},   {61, 86, 106, 96},   {62, 87, 107, 97},
    {63, 88, 108, 98},   {64, 89, 109, 99},   {65, 90, 110, 100},  {66, 91, 111, 101},
    {67, 92, 112, 102},  {68, 93, 113, 103},  {133, 135, 139, 137}, {134, 136, 140, 138},
};

bool seq_equal(const uint8_t* s, size_t n, const char* text) {
    return std::strlen(text) == n && std::memcmp(s, text, n) == 0;
}

const KeyPress* canonical_key(const char* seq, size_t n) {
    for (const SeqKey& k : CANONICAL)
        if (seq_equal(reinterpret_cast<const uint8_t*>(seq), n, k.seq)) return &k.key;
    return nullptr;
}

/* The key of a modifier-free sequence, with the variant's own modifiers. */
const KeyPress* lookup_seq(const uint8_t* s, size_t n, uint8_t* mods) {
    for (const SeqKey& k : CANONICAL)
        if (seq_equal(s, n, k.seq)) return &k.key;
    for (const SeqVariant& v : VARIANTS)
        if (seq_equal(s, n, v.seq)) {
            *mods |= v.mods;
            return canonical_key(v.canonical, std::strlen(v.canonical));
        }
    return nullptr;
}

KeyPress with_mods(KeyPress k, uint8_t mods) {
    uint8_t shift = k.shift;
    if (mods & MOD_SHIFT) shift |= KBD_SHIFT_LEFT;
    if (mods & MOD_CTRL) shift |= KBD_CTRL;
    if (mods & MOD_ALT) shift |= KBD_ALT;
    if (k.ch != 0) {  // keypad characters and Enter: Alt takes the character away
        if (mods & MOD_ALT) return KeyPress{0, k.scan, shift};
        return KeyPress{k.ch, k.scan, shift};
    }
    for (const ModScans& m : MOD_SCANS) {
        if (m.plain != k.scan) continue;
        uint8_t scan = (mods & MOD_ALT) ? m.alt : (mods & MOD_CTRL) ? m.ctrl : (mods & MOD_SHIFT) ? m.shift : m.plain;
        return KeyPress{0, scan, shift};
    }
    return KeyPress{0, k.scan, shift};
}

/* The xterm modifier parameter m stands for 1 + (Shift 1 | Alt 2 | Ctrl 4 |
 * Meta 8); Meta counts as Alt. */
uint8_t mods_of_param(unsigned m) {
    if (m < 2 || m > 16) return 0;
    unsigned bits = m - 1;
    uint8_t mods = 0;
    if (bits & 1) mods |= MOD_SHIFT;
    if (bits & (2 | 8)) mods |= MOD_ALT;
    if (bits & 4) mods |= MOD_CTRL;
    return mods;
}

/* Looks up a whole sequence s[0..n) (introducer '[' or 'O' first, final
 * byte last), taking the xterm modifier parameter off first:
 * "[1;3A" is "[A" with Alt, "[15;5~" is "[15~" with Ctrl, "O5P" is "OP"
 * with Ctrl. */
bool find_seq(const uint8_t* s, size_t n, uint8_t mods, KeyPress* out) {
    uint8_t base[SEQ_MAX + 2];
    if (n > SEQ_MAX) return false;
    const uint8_t* semi = static_cast<const uint8_t*>(std::memchr(s, ';', n));
    size_t len = n;
    std::memcpy(base, s, n);
    if (semi) {
        unsigned m = 0;
        const uint8_t* p = semi + 1;
        for (; p < s + n - 1 && *p >= '0' && *p <= '9' && m < 100; ++p) m = m * 10 + (*p - '0');
        if (p != s + n - 1 || m > 99) return false;
        mods |= mods_of_param(m);
        size_t head = static_cast<size_t>(semi - s);
        if (head == 2 && s[1] == '1' && s[n - 1] != '~') head = 1;  // "[1;3A" -> "[A"
        std::memcpy(base, s, head);
        base[head] = s[n - 1];
        len = head + 1;
    } else if (s[0] == 'O' && n == 3 && s[1] >= '2' && s[1] <= '9') {
        mods |= mods_of_param(static_cast<unsigned>(s[1] - '0'));
        base[1] = s[2];
        len = 2;
    }
    const KeyPress* k = lookup_seq(base, len, &mods);
    if (!k) return false;
    *out = with_mods(*k, mods);
    return true;
}

enum class Scan { complete, incomplete, malformed };

/* Measures the sequence that starts with its introducer at s[0] ('[' or
 * 'O'): parameter and intermediate bytes 0x20-0x3F, then one final byte
 * 0x40-0x7E.  *len is the whole length when complete, the number of good
 * bytes otherwise.  The linux console's "[[A" form has a second '['. */
Scan measure_seq(const uint8_t* s, size_t n, size_t* len) {
    size_t i = 1;
    if (s[0] == '[' && n > 1 && s[1] == '[') i = 2;
    else
        while (i < n && s[i] >= 0x20 && s[i] <= 0x3F) ++i;
    *len = i;
    if (i == n) return Scan::incomplete;
    if (s[i] >= 0x40 && s[i] <= 0x7E) {
        *len = i + 1;
        return Scan::complete;
    }
    return Scan::malformed;
}

/* ---- UTF-8 ------------------------------------------------------------ */

/* Length of the UTF-8 character led by b, 0 when b cannot lead one. */
size_t utf8_length(uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

/* Whether the i-th byte (from 1) may follow the lead byte; the ranges keep
 * out overlong forms, surrogates and code points past U+10FFFF. */
bool utf8_follows(uint8_t lead, size_t i, uint8_t b) {
    uint8_t lo = 0x80, hi = 0xBF;
    if (i == 1) {
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    }
    return b >= lo && b <= hi;
}

KeyDecodeStatus decode_utf8(const uint8_t* b, size_t n, bool decide, KeyPress* out, size_t* used) {
    size_t len = utf8_length(b[0]);
    if (len == 0) {
        *used = 1;
        return KeyDecodeStatus::dropped;
    }
    for (size_t i = 1; i < len; ++i) {
        if (i == n) {
            if (!decide) return KeyDecodeStatus::partial;
            *used = n;
            return KeyDecodeStatus::dropped;
        }
        if (!utf8_follows(b[0], i, b[i])) {
            *used = i;
            return KeyDecodeStatus::dropped;
        }
    }
    char32_t code = b[0] & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) code = (code << 6) | (b[i] & 0x3F);
    *used = len;
    int byte = cp437_from_unicode(code);
    if (byte < 0x80) return KeyDecodeStatus::dropped;  // not a character CP437 adds to ASCII
    *out = KeyPress{static_cast<uint8_t>(byte), 0, 0};
    return KeyDecodeStatus::key;
}

/* A sequence whose introducer is at s[0]; prefix bytes (one or two Esc)
 * come before it and are counted into *used.  Returns partial when the
 * sequence may still be finished. */
KeyDecodeStatus decode_seq(const uint8_t* s, size_t n, size_t prefix, uint8_t mods, bool decide,
                           KeyPress* out, size_t* used) {
    size_t len = 0;
    Scan sc = measure_seq(s, n, &len);
    if (sc == Scan::incomplete && !decide && len < SEQ_MAX) return KeyDecodeStatus::partial;
    *used = prefix + len;  // a malformed one ends before its bad byte, which decodes afresh
    if (sc == Scan::complete && find_seq(s, len, mods, out)) return KeyDecodeStatus::key;
    return KeyDecodeStatus::dropped;
}

KeyDecodeStatus decode_esc(const uint8_t* b, size_t n, bool decide, KeyPress* out, size_t* used) {
    const KeyPress esc = ESC_KEY;
    if (n == 1) {
        if (!decide) return KeyDecodeStatus::partial;
        *out = esc;
        *used = 1;
        return KeyDecodeStatus::key;
    }
    uint8_t b1 = b[1];
    if (b1 == '[' || b1 == 'O') {
        if (n == 2) {  // at the deadline "Esc [" is Alt+[
            if (!decide) return KeyDecodeStatus::partial;
            *out = alt_ascii_key(b1);
            *used = 2;
            return KeyDecodeStatus::key;
        }
        if (b[2] < 0x20 || b[2] > 0x7E) {  // Alt+[ or Alt+O, then another key
            *out = alt_ascii_key(b1);
            *used = 2;
            return KeyDecodeStatus::key;
        }
        return decode_seq(b + 1, n - 1, 1, 0, decide, out, used);
    }
    if (b1 == ESC) {
        /* Esc before a cursor or function key's sequence is Alt with that
         * key; anything else after the first Esc leaves it a plain Esc. */
        if (n == 2 || ((b[2] == '[' || b[2] == 'O') && n == 3)) {
            if (!decide) return KeyDecodeStatus::partial;
        } else if (b[2] == '[' || b[2] == 'O') {
            size_t len = 0;
            Scan sc = measure_seq(b + 2, n - 2, &len);
            if (sc == Scan::complete || (sc == Scan::incomplete && !decide && len < SEQ_MAX))
                return decode_seq(b + 2, n - 2, 2, MOD_ALT, decide, out, used);
        }
        *out = esc;
        *used = 1;
        return KeyDecodeStatus::key;
    }
    if (b1 >= 0x80) {  // Alt with a non-ASCII character means nothing
        size_t inner = 0;
        KeyPress ignored{};
        KeyDecodeStatus st = decode_utf8(b + 1, n - 1, decide, &ignored, &inner);
        if (st == KeyDecodeStatus::partial) return st;
        if (utf8_length(b1) == 0) {
            *out = esc;
            *used = 1;
            return KeyDecodeStatus::key;
        }
        *used = 1 + inner;
        return KeyDecodeStatus::dropped;
    }
    *out = alt_ascii_key(b1);
    *used = 2;
    return KeyDecodeStatus::key;
}

}  // namespace

KeyDecodeStatus key_decode(const uint8_t* bytes, size_t n, unsigned waited_ms, KeyPress* out,
                           size_t* used) {
    *used = 0;
    if (n == 0 || !bytes) return KeyDecodeStatus::empty;
    bool decide = waited_ms >= KEY_ESC_WAIT_MS;
    uint8_t b0 = bytes[0];
    if (b0 == ESC) return decode_esc(bytes, n, decide, out, used);
    if (b0 >= 0x80) return decode_utf8(bytes, n, decide, out, used);
    *out = ascii_key(b0);
    *used = 1;
    return KeyDecodeStatus::key;
}
