/*
 * Keeps unique names with a value each, in a vector in order of insertion, and finds them through
 * a hash table with linear probing. A slot holds the entry's index plus one, and zero marks it
 * free. The slot count stays a power of two, so the mask can replace a division.
 */
#include "platform/machine/name_set.h"

#include <cassert>
#include <cstring>
#include <functional>

namespace {

std::string_view text_of(const NameSetEntry& e) {
    return std::string_view(e.text, e.length);
}

size_t home_slot(const NameSet& set, std::string_view name) {
    return std::hash<std::string_view>{}(name) & set.mask;
}

void grow(NameSet* set) {
    set->slots.assign(2 * set->slots.size(), 0);
    set->mask = set->slots.size() - 1;
    // Positions depend on the mask, so each entry is placed anew; the names are already unique and
    // need no comparing.
    for (size_t i = 0; i < set->entries.size(); ++i) {
        size_t at = home_slot(*set, text_of(set->entries[i]));
        while (set->slots[at] != 0) at = (at + 1) & set->mask;
        set->slots[at] = static_cast<uint32_t>(i + 1);
    }
}

}  // namespace

void name_set_reset(NameSet* set, size_t expected) {
    // For 10 expected names the bound is 36, so 64 slots.
    size_t capacity = 16;
    while (capacity < 2 * expected + 16) capacity *= 2;
    set->slots.assign(capacity, 0);
    set->mask = capacity - 1;
    set->entries.clear();
    set->entries.reserve(expected);
}

NameSetEntry* name_set_find(NameSet& set, std::string_view name) {
    if (set.slots.empty()) return nullptr;
    // Ends because at least half the slots are free.
    for (size_t at = home_slot(set, name);; at = (at + 1) & set.mask) {
        uint32_t slot = set.slots[at];
        if (slot == 0) return nullptr;
        if (text_of(set.entries[slot - 1]) == name) return &set.entries[slot - 1];
    }
}

NameSetEntry* name_set_add(NameSet* set, std::string_view name, uint32_t value, bool* added) {
    assert(name.size() <= sizeof NameSetEntry::text);
    if (set->slots.empty()) name_set_reset(set, 0);
    // Grows before probing, since growing would make the found slot stale: with 16 slots, the
    // ninth name doubles them.
    if (2 * (set->entries.size() + 1) > set->slots.size()) grow(set);
    size_t at = home_slot(*set, name);
    for (;; at = (at + 1) & set->mask) {
        uint32_t slot = set->slots[at];
        if (slot == 0) break;
        if (text_of(set->entries[slot - 1]) == name) {
            *added = false;
            return &set->entries[slot - 1];
        }
    }
    NameSetEntry e;
    std::memcpy(e.text, name.data(), name.size());
    e.length = static_cast<uint8_t>(name.size());
    e.value = value;
    set->entries.push_back(e);
    set->slots[at] = static_cast<uint32_t>(set->entries.size());
    *added = true;
    // Valid until a later add reallocates the vector or a reset clears it.
    return &set->entries.back();
}
