// SPDX-License-Identifier: MIT
/* The 8.3 names the machine shows for host names.  Trailing dots and
 * blanks of a host name are dropped first.  A name that converts to CP437
 * without loss (upper case where CP437 has the upper-case letter, else the
 * character itself) into a valid 8.3 name keeps that form; every other name,
 * and every name whose base is a device name (CON, PRN, AUX, NUL, COM1-9,
 * LPT1-9, with or without extension), gets a short alias "BASIS~N.EXT" with
 * the lowest free N.  Names come out as CP437 bytes, upper case, unique
 * within one directory and stable for the same contents: they depend only
 * on the set of host names, never on readdir order. */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/base/name_set.h"

/* True and the converted name in out (NUL-terminated, at most 12 CP437
 * bytes) when host keeps its own form as its 8.3 name: no loss, a valid 8.3
 * name, and a base that is no device name. */
bool short_plain_name(std::string_view host, char out[13]);

/* host without its trailing dots and blanks. */
std::string_view short_strip_tail(std::string_view host);

/* True when base (upper case, without extension) names a device of the
 * machine, so that opening it would open the device instead of a file. */
bool short_device_base(std::string_view base);

/* Work space of the functions below, kept by the caller (the directory
 * engine keeps one), so that a scan of thousands of directories allocates
 * nothing once it has seen the largest one.  Its contents mean nothing
 * between calls. */
struct ShortNameUnit {
    unsigned char byte;
    bool ascii;  /* an ASCII character as it is; else an already mapped CP437 byte */
};
/* The alias basis of one name: base and extension, not NUL-terminated. */
struct ShortNameBasis {
    char base[8];
    char ext[3];
    uint8_t base_length, ext_length;
};
struct ShortNameWork {
    NameSet taken;      /* plain names taken in the directory -> the entry owning each */
    NameSet taken_tails;  /* taken names with a '~' (plain and aliases) -> the number up to which the
                             numbers after theirs are known to be taken for their stem */
    NameSet next_free;  /* "stem|ext" -> the next alias number to try */
    NameSet picked;     /* the picked entries' plain forms -> their place among the picked */
    std::vector<uint32_t> owner_of;  /* per entry: its plain form's entry in taken, or none */
    std::vector<uint8_t> plain;      /* per entry: it keeps its plain form (unless a duplicate takes it) */
    std::vector<size_t> need_alias;
    std::vector<size_t> sorting;     /* spare room of their sort */
    std::vector<uint32_t> crossed;   /* taken_tails entries one search for a free number went past */
    std::vector<ShortNameBasis> bases;  /* per name of need_alias */
    std::vector<ShortNameUnit> units;
    std::vector<std::array<char, 13>> whole;
};

/* The 8.3 names of every entry of one directory, as strings in the order
 * of names: result[i] is the name of names[i].  "." and ".." must not be
 * given. */
std::vector<std::string> short_names_strings(const std::vector<std::string_view>& names);

/* The same written into the caller's memory: the name of names[i] goes to
 * the 13 bytes at out + i * stride (NUL-terminated). */
void short_names_write(const std::vector<std::string_view>& names, char* out, size_t stride, ShortNameWork* work);

/* The names of some entries only, exactly as the whole directory gives
 * them: the name of names[picked[k]] goes to the 13 bytes at out + k *
 * stride.  Cheap when every picked name keeps its plain form; the whole
 * directory is worked out only when one of them needs an alias. */
void short_names_write_picked(const std::vector<std::string_view>& names, const std::vector<uint32_t>& picked,
                              char* out, size_t stride, ShortNameWork* work);

/* True when text is a valid 8.3 name as typed for a new file: ASCII, base
 * 1-8, optional extension 1-3, only the characters 8.3 names allow, and no
 * device name (the file made would show under another name). */
bool short_valid_new_name(std::string_view text);
