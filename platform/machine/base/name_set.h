// SPDX-License-Identifier: MIT
/* A set of short names, each with one number: the names taken in one
 * directory with the entry that owns each, or the next free alias number of
 * each alias stem.  A name is at most 12 bytes (an 8.3 name), kept in the
 * set itself (zero-padded), so the set holds no view into anyone's memory.  Open
 * addressing, kept at most half full; a reset keeps the memory, so a scan
 * of thousands of directories allocates nothing once it has seen its
 * largest one. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct NameSetEntry {
    char text[12];  /* zero-padded */
    uint8_t length;
    uint32_t value;
};

struct NameSet {
    std::vector<uint32_t> slots;  /* 0 = empty, else index + 1 into entries */
    std::vector<NameSetEntry> entries;
    size_t mask = 0;
};

/* Empties the set, sized for about expected names. */
void name_set_reset(NameSet* set, size_t expected);

/* The entry of name; null when the set does not hold it. */
NameSetEntry* name_set_find(NameSet& set, std::string_view name);

/* The entry of name, added with value when new (*added tells which).  The
 * entry stays valid until the next add. */
NameSetEntry* name_set_add(NameSet* set, std::string_view name, uint32_t value, bool* added);
