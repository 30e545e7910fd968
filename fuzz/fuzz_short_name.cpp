// SPDX-License-Identifier: MIT
/* Random host names through the 8.3 name rules: the input is split at NUL
 * and '/' (bytes a host name cannot hold) into the names of one directory.
 * Every result must be a valid, printable, upper-case 8.3 name whose base is
 * no device name, unique in the directory, the same whatever order the
 * names are given in, and the same for the picked entries as for the whole
 * directory.  A name keeps its own form unless a case duplicate took it; a
 * name without one gets a tail; trailing dots and blanks change nothing. */
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/dirs/short_names.h"

static bool valid_short(const std::string& s) {
    size_t dot = s.find('.');
    std::string base = s.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::string::npos && ext.empty())) return false;
    for (unsigned char c : base + ext) {
        if (c < 0x21 || c == 0x7F || (c >= 'a' && c <= 'z')) return false;
        if (c < 0x80 && std::strchr("\"*+,./:;<=>?[\\]|", c)) return false;
    }
    return !short_device_base(base);
}

/* The base ends in "~N": N from 1 up, digits only. */
static bool has_tail(const std::string& s) {
    std::string base = s.substr(0, s.find('.'));
    size_t tilde = base.rfind('~');
    if (tilde == std::string::npos || tilde + 1 >= base.size() || base[tilde + 1] == '0') return false;
    for (size_t i = tilde + 1; i < base.size(); ++i)
        if (base[i] < '0' || base[i] > '9') return false;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::set<std::string> unique_hosts;
    std::string current;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0 || data[i] == '/') {
            if (!current.empty() && current != "." && current != "..") unique_hosts.insert(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    std::vector<std::string_view> names(unique_hosts.begin(), unique_hosts.end());
    std::vector<std::string> shorts = short_names_strings(names);
    std::set<std::string> seen;
    for (size_t i = 0; i < shorts.size(); ++i) {
        if (!valid_short(shorts[i])) abort();
        if (!seen.insert(shorts[i]).second) abort();
    }
    for (size_t i = 0; i < shorts.size(); ++i) {
        char plain[13];
        bool is_plain = short_plain_name(names[i], plain);
        if (is_plain && shorts[i] != plain && !seen.count(plain)) abort();  /* lost only to a case duplicate */
        if (!is_plain && !has_tail(shorts[i])) abort();
        char padded[13];
        std::string with_tail = std::string(names[i]) + ". ";
        if (short_plain_name(with_tail, padded) != is_plain || (is_plain && std::strcmp(plain, padded) != 0)) abort();
    }
    std::vector<std::string_view> reversed(names.rbegin(), names.rend());
    std::vector<std::string> again = short_names_strings(reversed);
    for (size_t i = 0; i < names.size(); ++i)
        if (again[names.size() - 1 - i] != shorts[i]) abort();
    std::vector<uint32_t> picked;
    for (uint32_t i = 0; i < names.size(); i += 2) picked.push_back(i);
    std::vector<std::array<char, 13>> some(picked.size() + 1);
    ShortNameWork work;
    short_names_write_picked(names, picked, some[0].data(), sizeof some[0], &work);
    for (size_t k = 0; k < picked.size(); ++k)
        if (shorts[picked[k]] != some[k].data()) abort();
    return 0;
}
