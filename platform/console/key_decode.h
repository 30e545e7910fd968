// SPDX-License-Identifier: MIT
/* Terminal byte sequences -> PC keystrokes (character code, scan code, shift
 * state).  Pure data and one function: no clock reads, no I/O, so the
 * lone-Esc rule is tested at its threshold without sleeping.  The terminal
 * console feeds it the bytes it has read and how long the oldest unread byte
 * has waited. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/console.h"

/* Milliseconds a lone Esc (or an unfinished sequence) waits for more bytes. */
constexpr unsigned KEY_ESC_WAIT_MS = 40;

enum class KeyDecodeStatus {
    key,      /* *out holds a key; *used bytes were consumed */
    partial,  /* the bytes may be the start of a sequence: wait for more */
    dropped,  /* *used bytes formed a sequence that is no key: discard them */
    empty,    /* n == 0 */
};

/* Decodes the first keystroke of bytes[0..n).  waited_ms is how long the
 * first byte has been waiting; at or past KEY_ESC_WAIT_MS an unfinished
 * sequence is decided (a lone Esc is Esc, Esc + byte is Alt + byte). */
KeyDecodeStatus key_decode(const uint8_t* bytes, size_t n, unsigned waited_ms,
                           KeyPress* out, size_t* used);
