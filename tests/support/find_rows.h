// SPDX-License-Identifier: MIT
/* What a find gives, entry by entry, for tests of the find services. */
#pragma once

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/disk.h"

namespace fixture {

struct FindRow {
    std::string name;
    int attrib;
    uint16_t time;
    uint16_t date;
    uint32_t size;
    bool operator==(const FindRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const FindRow& r) {
    return out << r.name << " attrib " << r.attrib << " time " << r.time << " date " << r.date << " size " << r.size;
}

/* Every entry of a find first and its find nexts; the errno the last call
 * left in *last_errno when given. */
inline std::vector<FindRow> find_rows(const char* pattern, int mask, int* last_errno = nullptr) {
    std::vector<FindRow> rows;
    FindBlock block;
    int rc = sys_find_first(pattern, mask, &block);
    for (; rc == 0; rc = sys_find_next(&block)) rows.push_back({block.name, block.attrib, block.wr_time, block.wr_date, block.size});
    if (last_errno) *last_errno = errno;
    return rows;
}

/* An entry's name and attribute byte, as a find gives them. */
struct Listed {
    std::string name;
    uint8_t attrib;
    bool operator==(const Listed& o) const { return name == o.name && attrib == o.attrib; }
};

inline std::ostream& operator<<(std::ostream& out, const Listed& l) {
    return out << l.name << "/" << std::hex << +l.attrib << std::dec;
}

/* The names and attributes a find gives; the find's errno in *code when
 * it gives none, else 0. */
inline std::vector<Listed> find_all(const std::string& pattern, int mask, int* code) {
    int last = 0;
    std::vector<Listed> seen;
    for (const FindRow& r : find_rows(pattern.c_str(), mask, &last)) seen.push_back({r.name, static_cast<uint8_t>(r.attrib)});
    *code = seen.empty() ? last : 0;
    return seen;
}

}  // namespace fixture
