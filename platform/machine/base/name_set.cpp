// SPDX-License-Identifier: MIT
#include "platform/machine/base/name_set.h"

#include <cassert>
#include <cstring>

namespace {

/* A name as two words, its bytes zero-padded to 12 (as an entry keeps
 * them), so that names compare and hash without a loop.  Built byte by
 * byte: a copy into memory read back as words would stall. */
struct Key {
    uint64_t low = 0;
    uint32_t high = 0;
    uint8_t length = 0;
};

// The name must fit the 12 bytes of an entry: name_set_find turns longer ones away first,
// name_set_add relies on its caller. "AB" gives low 0x4241, high 0, length 2.
Key key_of(std::string_view name) {
    assert(name.size() <= sizeof NameSetEntry::text);
    Key key;
    for (size_t i = 0; i < name.size(); ++i) {
        uint64_t byte = static_cast<unsigned char>(name[i]);
        if (i < 8) key.low |= byte << (8 * i);
        else key.high |= static_cast<uint32_t>(byte << (8 * (i - 8)));
    }
    key.length = static_cast<uint8_t>(name.size());
    return key;
}

Key key_of(const NameSetEntry& e) {
    Key key;
    std::memcpy(&key.low, e.text, 8);
    std::memcpy(&key.high, e.text + 8, 4);
    key.length = e.length;
    return key;
}

// The length counts too: zero padding alone would make a name equal to the same name with a zero
// byte after it.
bool same(const NameSetEntry& e, const Key& key) {
    Key held = key_of(e);
    return held.low == key.low && held.high == key.high && held.length == key.length;
}

// The shifts bring high bits down into the low ones that the mask keeps. The mask works only
// because the slot count is a power of two.
size_t home_slot(const NameSet& set, const Key& key) {
    uint64_t h = (key.low ^ (static_cast<uint64_t>(key.high) << 8 | key.length)) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<size_t>(h) & set.mask;
}

// Entries stay where they are, so only the slots are rebuilt; the names are known to differ, and
// the first empty slot will do.
void grow(NameSet* set) {
    set->slots.assign(2 * set->slots.size(), 0);
    set->mask = set->slots.size() - 1;
    for (size_t i = 0; i < set->entries.size(); ++i) {
        size_t at = home_slot(*set, key_of(set->entries[i]));
        while (set->slots[at] != 0) at = (at + 1) & set->mask;
        set->slots[at] = static_cast<uint32_t>(i + 1);
    }
}

}  // namespace

void name_set_reset(NameSet* set, size_t expected) {
    // Stays a power of two for the mask: 10 expected names need 36 slots and get 64.
    size_t capacity = 16;
    while (capacity < 2 * expected + 16) capacity *= 2;
    set->slots.assign(capacity, 0);
    set->mask = capacity - 1;
    set->entries.clear();
    set->entries.reserve(expected);
}

NameSetEntry* name_set_find(NameSet& set, std::string_view name) {
    if (set.slots.empty() || name.size() > sizeof NameSetEntry::text) return nullptr;
    Key key = key_of(name);
    // Ends because at least half the slots are empty and no entry is ever removed singly, which
    // would break a probe chain.
    for (size_t at = home_slot(set, key);; at = (at + 1) & set.mask) {
        uint32_t slot = set.slots[at];
        if (slot == 0) return nullptr;
        if (same(set.entries[slot - 1], key)) return &set.entries[slot - 1];
    }
}

NameSetEntry* name_set_add(NameSet* set, std::string_view name, uint32_t value, bool* added) {
    if (set->slots.empty()) name_set_reset(set, 0);
    // Done before the probe, since growing moves every slot. With 16 slots the eighth name still
    // fits; a ninth doubles them.
    if (2 * (set->entries.size() + 1) > set->slots.size()) grow(set);
    Key key = key_of(name);
    size_t at = home_slot(*set, key);
    for (;; at = (at + 1) & set->mask) {
        uint32_t slot = set->slots[at];
        if (slot == 0) break;
        if (same(set->entries[slot - 1], key)) {
            *added = false;
            // The value already held stays; the one passed in is ignored.
            return &set->entries[slot - 1];
        }
    }
    NameSetEntry e;
    std::memcpy(e.text, &key.low, 8);
    std::memcpy(e.text + 8, &key.high, 4);
    e.length = key.length;
    e.value = value;
    set->entries.push_back(e);
    set->slots[at] = static_cast<uint32_t>(set->entries.size());
    *added = true;
    return &set->entries.back();
}
