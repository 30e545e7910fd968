// SPDX-License-Identifier: MIT
/* The critical-error handler: names a disk or device failure on row 25,
 * asks Retry or Abort, sets retry_flag from the answer and always fails the
 * interrupted call.  It touches nothing but row 25 (put back exactly), the
 * colours (left at the standard ones) and retry_flag; printing_flag, set by
 * the printing command, only changes the wording of a device error.  Keys
 * typed before the line appears are dropped, and the terminal shows row 25
 * put back at once, since the interrupted command may run on for long. */
#include <cstdio>

#include "demo/demo.h"
#include "platform/disk.h"

int16_t printing_flag = 0;

namespace {

constexpr unsigned NOT_A_DISK_ERROR = 0x8000;
constexpr unsigned HEADER_WORD_OFFSET = 8;  /* the driver's interrupt-routine word */

constexpr const char* DISK_ERRORS[] = {
    "DISK IS WRITE PROTECTED",
    "INVALID DRIVE SPECIFIER",
    "DRIVE NOT READY",
    "UNKNOWN ERROR",
    "CRC ERROR IN DATA",
    "BAD DRIVE REQUEST STRUCTURE",
    "SEEK ERROR",
    "DISK FORMAT NOT RECOGNIZED",
    "SECTOR NOT FOUND",
    "PRINTER OUT OF PAPER",
    "WRITE ERROR",
    "READ ERROR",
    "GENERAL FAILURE",
};

struct DeviceError {
    unsigned low_bits;
    const char* text;
};
constexpr DeviceError DEVICE_ERRORS[] = {
    {1, "ERROR IN STANDARD INPUT"},
    {2, "ERROR IN STANDARD OUTPUT"},
    {4, "ERROR IN NULL DEVICE"},
    {8, "ERROR IN CLOCK DEVICE"},
};

const char* const UNKNOWN = "UNKNOWN ERROR";

/* The little-endian word at byte offset 8 of the driver header; a missing
 * header reads as 0. */
unsigned header_word(const uint8_t* header) {
    if (header == nullptr) return 0;
    return static_cast<unsigned>(header[HEADER_WORD_OFFSET]) |
           static_cast<unsigned>(header[HEADER_WORD_OFFSET + 1]) << 8;
}

const char* error_text(unsigned error_code, unsigned status, const uint8_t* header) {
    if ((status & NOT_A_DISK_ERROR) == 0) {
        unsigned code = error_code & 0xFF;
        return code < sizeof DISK_ERRORS / sizeof DISK_ERRORS[0] ? DISK_ERRORS[code] : UNKNOWN;
    }
    unsigned word = header_word(header);
    if ((word & 0x8000) == 0) return printing_flag != 0 ? "PROBLEM WITH PRINTER" : "BAD MEMORY IMAGE OF FAT";
    for (const DeviceError& e : DEVICE_ERRORS)
        if (e.low_bits == (word & 0x0F)) return e.text;
    return UNKNOWN;
}

}  // namespace

const char* critical_error_line(unsigned error_code, unsigned status, const uint8_t* device_header) {
    static char line[96];
    /* One letter from the status word's low byte, as a byte: a non-disk
     * error gives whatever letter that byte makes. */
    char drive[2] = {static_cast<char>(static_cast<uint8_t>('A' + (status & 0xFF))), '\0'};
    std::snprintf(line, sizeof line, " CRITICAL ERROR: Drive %s : %s / R)etry A)bort", drive,
                  error_text(error_code, status, device_header));
    return line;
}

void critical_error_handler(unsigned error_code, unsigned status, const uint8_t* device_header) {
    const char* line = critical_error_line(error_code, status, device_header);
    uint8_t saved[ROW_BYTES];
    save_message_line(saved);
    draw_error_line(line);
    con_bell();
    standard_colours();
    /* Only a key pressed once the line is up answers it. */
    con_flush_typeahead();
    for (;;) {
        int key = upper_ascii(read_whole_key());
        if (key == 'A') {
            retry_flag = 0;
            break;
        }
        if (key == 'R') {
            retry_flag = 1;
            break;
        }
    }
    restore_message_line(saved);
    /* The command goes on, maybe for long: the answered line must not
     * stay on the terminal meanwhile. */
    con_refresh();
    sys_fail_call(-1);
}
