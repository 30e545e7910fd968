// SPDX-License-Identifier: MIT
/* The keyboard of the emulated PC, written once: the scan codes of the keys
 * the program and its tests name, and the US layout (which scan code, with
 * or without Shift, types each printable character).  The key decoder, the
 * main loop and the tests all take their keys from here. */
#pragma once

#include <cstdint>

#include "platform/console.h"

constexpr uint8_t SCAN_ESC = 0x01;
constexpr uint8_t SCAN_BACKSPACE = 0x0E;
constexpr uint8_t SCAN_TAB = 0x0F;
constexpr uint8_t SCAN_ENTER = 0x1C;
constexpr uint8_t SCAN_F1 = 59;          /* F1 to F10 are 59 to 68 */
constexpr uint8_t SCAN_HOME = 71;
constexpr uint8_t SCAN_UP = 72;
constexpr uint8_t SCAN_PGUP = 73;
constexpr uint8_t SCAN_LEFT = 75;
constexpr uint8_t SCAN_CENTRE = 76;      /* keypad 5 */
constexpr uint8_t SCAN_RIGHT = 77;
constexpr uint8_t SCAN_END = 79;
constexpr uint8_t SCAN_DOWN = 80;
constexpr uint8_t SCAN_PGDN = 81;
constexpr uint8_t SCAN_INS = 82;
constexpr uint8_t SCAN_DEL = 83;
constexpr uint8_t SCAN_F11 = 133;
constexpr uint8_t SCAN_F12 = 134;
constexpr uint8_t SCAN_ALT_1 = 120;      /* Alt with a top-row digit: 1 to 9 are 120 to 128 */
constexpr uint8_t SCAN_ALT_0 = 129;

constexpr KeyPress ENTER_KEY{13, SCAN_ENTER, 0};
constexpr KeyPress ESC_KEY{27, SCAN_ESC, 0};

/* The US layout: each row of keys as the characters it types without and
 * with Shift, and the scan code of the row's first key. */
struct KeyRow {
    const char* plain;
    const char* shifted;
    uint8_t first_scan;
};
constexpr KeyRow US_ROWS[] = {
    {"1234567890-=", "!@#$%^&*()_+", 2},
    {"qwertyuiop[]", "QWERTYUIOP{}", 16},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 30},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 43},
    {" ", " ", 57},
};

/* The key a US keyboard types a 7-bit character with: its scan code, and
 * Shift for the upper half of a key (capitals, "!@#"...); scan code 0 for a
 * byte no key of the rows types (control bytes are not looked up here). */
constexpr KeyPress us_key_of_char(uint8_t ch) {
    for (const KeyRow& row : US_ROWS) {
        for (int i = 0; row.plain[i]; ++i) {
            auto scan = static_cast<uint8_t>(row.first_scan + i);
            if (static_cast<uint8_t>(row.plain[i]) == ch) return KeyPress{ch, scan, 0};
            if (static_cast<uint8_t>(row.shifted[i]) == ch) return KeyPress{ch, scan, KBD_SHIFT_LEFT};
        }
    }
    return KeyPress{ch, 0, 0};
}

/* The letter (upper case) or top-row digit of an Alt key's scan code; 0 for
 * any other scan code. */
constexpr char us_alt_char(uint8_t scan) {
    if (scan >= SCAN_ALT_1 && scan < SCAN_ALT_0) return static_cast<char>('1' + (scan - SCAN_ALT_1));
    if (scan == SCAN_ALT_0) return '0';
    for (char c = 'a'; c <= 'z'; ++c)
        if (us_key_of_char(static_cast<uint8_t>(c)).scan == scan) return static_cast<char>(c - 'a' + 'A');
    return 0;
}

/* Keys that end every prompt of the program, handed out in turn once the
 * keys have run out for good: intro and error lines wait for Enter, the
 * critical-error prompt takes 'a', the exit prompt Esc Esc. */
constexpr KeyPress ENDING_KEYS[] = {ENTER_KEY, us_key_of_char('a'), ESC_KEY, ESC_KEY};
constexpr unsigned ENDING_KEY_COUNT = sizeof ENDING_KEYS / sizeof ENDING_KEYS[0];
