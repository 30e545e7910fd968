/* Random host names through the 8.3 name rules: the input is split at NUL
 * and '/' (bytes a host name cannot hold) into the names of one directory.
 * Every result must be a valid, printable, upper-case 8.3 name, unique in
 * the directory, and the same whatever order the names are given in. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/short_names.h"

static bool valid_short(const std::string& s) {
    size_t dot = s.find('.');
    std::string base = s.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::string::npos && ext.empty())) return false;
    for (unsigned char c : base + ext) {
        if (c < 0x21 || c == 0x7F || (c >= 'a' && c <= 'z')) return false;
        if (c < 0x80 && std::strchr("\"*+,./:;<=>?[\\]|", c)) return false;
    }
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
    std::vector<std::string> shorts = short_names_for(names);
    std::set<std::string> seen;
    for (size_t i = 0; i < shorts.size(); ++i) {
        if (!valid_short(shorts[i])) abort();
        if (!seen.insert(shorts[i]).second) abort();
    }
    for (size_t i = 0; i < shorts.size(); ++i) {  /* a plain name is lost only to a case duplicate */
        char plain[13];
        if (short_plain_name(names[i], plain) && shorts[i] != plain && !seen.count(plain)) abort();
    }
    std::vector<std::string_view> reversed(names.rbegin(), names.rend());
    std::vector<std::string> again = short_names_for(reversed);
    for (size_t i = 0; i < names.size(); ++i)
        if (again[names.size() - 1 - i] != shorts[i]) abort();
    return 0;
}
