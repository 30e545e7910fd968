// SPDX-License-Identifier: MIT
/* 8.3 names for host names.  Plain names first (the bytewise-first of case
 * duplicates wins), then aliases in bytewise order of the host names, so the
 * result depends on the directory's contents only.  A counter per alias stem
 * remembers the next free number, so thousands of long names that share a
 * prefix cost one probe each instead of a rescan from ~1.  Every table is a
 * NameSet in the caller's ShortNameWork. */
#include "platform/machine/dirs/short_names.h"

#include "platform/cp437.h"
#include "platform/utf8.h"
#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/base/spread_sort.h"
#include "platform/machine/base/worker_pool.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace {

/* Characters an 8.3 name may hold besides A-Z and 0-9. */
bool short_special(unsigned char c) {
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

bool short_ascii_ok(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || short_special(c);
}

/* Code points whose upper-case form CP437 holds, with that byte; every
 * other character is kept as itself where CP437 has it. */
struct Cp437Upper {
    uint32_t code;
    unsigned char byte;
};
constexpr Cp437Upper cp437_upper[] = {
    {0x00E4, 0x8E}, {0x00E5, 0x8F}, {0x00E6, 0x92}, {0x00E7, 0x80}, {0x00E9, 0x90}, {0x00F1, 0xA5},
    {0x00F6, 0x99}, {0x00FC, 0x9A}, {0x03B3, 0xE2}, {0x03B8, 0xE9}, {0x03C2, 0xE4}, {0x03C3, 0xE4},
    {0x03C6, 0xE8}, {0x03C9, 0xEA}, {0x03D1, 0xE9}, {0x03D5, 0xE8},
};

/* The name byte of a non-ASCII character: its CP437 upper-case letter,
 * else the CP437 character itself; -1 when CP437 has neither (the
 * conversion loses it).  Bytes below 0x80 never stand for a non-ASCII
 * character: they would be control characters or ASCII in a name. */
int cp437_name_byte(uint32_t code) {
    for (const Cp437Upper& u : cp437_upper)
        if (u.code == code) return u.byte;
    int byte = cp437_from_unicode(static_cast<char32_t>(code));
    return byte >= 0x80 ? byte : -1;
}

/* Into a buffer the caller keeps, so a directory of many long names does
 * not allocate per name. */
void decode_units(std::string_view host, std::vector<ShortNameUnit>* units) {
    units->clear();
    units->reserve(host.size());
    for (size_t i = 0; i < host.size();) {
        unsigned char c = static_cast<unsigned char>(host[i]);
        if (c < 0x80) {
            units->push_back({c, true});
            ++i;
            continue;
        }
        uint32_t code = 0;
        size_t len = utf8_decode(host, i, &code);
        if (len == 0) {
            units->push_back({'_', false});
            ++i;
        } else {
            int byte = cp437_name_byte(code);
            units->push_back({byte < 0 ? static_cast<unsigned char>('_') : static_cast<unsigned char>(byte), false});
            i += len;
        }
    }
}

/* The basis form of one ASCII character: upper case, allowed characters
 * kept, everything else (+ , ; = [ ], control characters, ...) '_'. */
unsigned char basis_char(ShortNameUnit u) {
    if (!u.ascii) return u.byte;
    unsigned char c = ascii_upper(u.byte);
    return short_ascii_ok(c) ? c : '_';
}

}  // namespace

std::string_view short_strip_tail(std::string_view host) {
    size_t end = host.size();
    while (end > 0 && (host[end - 1] == '.' || host[end - 1] == ' ')) --end;
    return host.substr(0, end);
}

bool short_device_base(std::string_view base) {
    static constexpr std::string_view three[] = {"CON", "PRN", "AUX", "NUL"};
    if (base.size() == 3)
        for (std::string_view device : three)
            if (base == device) return true;
    return base.size() == 4 && (base.substr(0, 3) == "COM" || base.substr(0, 3) == "LPT") && base[3] >= '1' &&
           base[3] <= '9';
}

bool short_plain_name(std::string_view host, char out[13]) {
    host = short_strip_tail(host);
    size_t n = 0, base_length = 0, ext_length = 0;
    bool dot = false;
    for (size_t i = 0; i < host.size();) {
        unsigned char c = static_cast<unsigned char>(host[i]);
        if (c == '.') {
            if (dot || base_length == 0) return false;
            dot = true;
            out[n++] = '.';
            ++i;
            continue;
        }
        unsigned char byte = 0;
        if (c < 0x80) {
            byte = ascii_upper(c);
            if (!short_ascii_ok(byte)) return false;
            ++i;
        } else {
            uint32_t code = 0;
            size_t length = utf8_decode(host, i, &code);
            int mapped = length == 0 ? -1 : cp437_name_byte(code);
            if (mapped < 0) return false;
            byte = static_cast<unsigned char>(mapped);
            i += length;
        }
        size_t& part = dot ? ext_length : base_length;
        if (part == (dot ? 3u : 8u)) return false;
        ++part;
        out[n++] = static_cast<char>(byte);
    }
    if (base_length == 0 || (dot && ext_length == 0)) return false;
    out[n] = '\0';
    return !short_device_base(std::string_view(out, base_length));
}

bool short_valid_new_name(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    char scratch[13];
    return short_strip_tail(text).size() == text.size() && short_plain_name(text, scratch);
}

namespace {

/* The alias basis of a host name that is not a plain 8.3 name: base (at
 * most 8 CP437 bytes, never empty) and extension (at most 3, may be empty). */
void alias_basis(std::string_view host, std::vector<ShortNameUnit>* units_work, ShortNameBasis* basis) {
    std::vector<ShortNameUnit>& units = *units_work;
    decode_units(short_strip_tail(host), &units);
    size_t start = 0;
    while (start < units.size() && units[start].ascii && units[start].byte == '.') ++start;
    size_t last_dot = units.size();
    for (size_t i = units.size(); i > start; --i) {
        if (units[i - 1].ascii && units[i - 1].byte == '.') {
            last_dot = i - 1;
            break;
        }
    }
    basis->base_length = 0;
    basis->ext_length = 0;
    for (size_t i = start; i < units.size(); ++i) {
        ShortNameUnit u = units[i];
        if (u.ascii && (u.byte == '.' || u.byte == ' ')) continue;
        if (i < last_dot) {
            if (basis->base_length < 8) basis->base[basis->base_length++] = static_cast<char>(basis_char(u));
        } else if (basis->ext_length < 3) {
            basis->ext[basis->ext_length++] = static_cast<char>(basis_char(u));
        }
    }
    if (basis->base_length == 0) basis->base[basis->base_length++] = '_';
}

/* From this many names on, the per-name work (plain forms, alias bases) is
 * spread over the worker pool; the rest depends on the order of the names
 * and stays on the caller. */
constexpr size_t spread_names_from = 4096;
constexpr size_t spread_names_chunk = 1024;

/* body(first, last, units) over [0, count): in chunks on the workers for
 * a large directory (each chunk with work space of its own), else at once
 * with the caller's. */
template <class Body>
void per_name(size_t count, std::vector<ShortNameUnit>* units, const Body& body) {
    if (count < spread_names_from || !worker_pool_may_spread()) {
        body(0, count, units);
        return;
    }
    worker_pool_for(count, spread_names_chunk, [&body](size_t first, size_t last) {
        std::vector<ShortNameUnit> own;
        body(first, last, &own);
    });
}

/* k in decimal at out (at most 10 digits); the digit count. */
size_t decimal(uint32_t k, char* out) {
    char reversed[10];
    size_t n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + k % 10);
        k /= 10;
    } while (k);
    for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
}

constexpr uint32_t no_owner = UINT32_MAX;

/* Plain names: among names with the same plain form the bytewise-first
 * host name wins, which is what a pass in sorted order would give; so
 * only the names that need an alias have to be sorted. */
void take_plain_names(const std::vector<std::string_view>& names, char* out, size_t stride, ShortNameWork* work) {
    size_t n = names.size();
    std::vector<uint8_t>& plain = work->plain;
    plain.resize(n);
    per_name(n, &work->units, [&](size_t first, size_t last, std::vector<ShortNameUnit>*) {
        for (size_t i = first; i < last; ++i) plain[i] = short_plain_name(names[i], out + i * stride);
    });
    NameSet& taken = work->taken;
    name_set_reset(&taken, n);
    NameSet& taken_tails = work->taken_tails;
    name_set_reset(&taken_tails, 0);
    std::vector<uint32_t>& owner_of = work->owner_of;
    owner_of.assign(n, no_owner);
    for (size_t i = 0; i < n; ++i) {
        if (!plain[i]) continue;
        bool added = false;
        std::string_view name(out + i * stride);
        NameSetEntry* owner = name_set_add(&taken, name, static_cast<uint32_t>(i), &added);
        owner_of[i] = static_cast<uint32_t>(owner - taken.entries.data());
        if (!added && names[i] < names[owner->value]) owner->value = static_cast<uint32_t>(i);
        if (added && name.find('~') != std::string_view::npos) name_set_add(&taken_tails, name, 0, &added);  /* nothing known after it */
    }
}

/* The entries that did not keep a plain name, in bytewise order of their
 * host names, each with its alias basis; false when there are none. */
bool alias_bases(const std::vector<std::string_view>& names, ShortNameWork* work) {
    std::vector<size_t>& need_alias = work->need_alias;
    need_alias.clear();
    for (size_t i = 0; i < names.size(); ++i)
        if (work->owner_of[i] == no_owner || work->taken.entries[work->owner_of[i]].value != i) need_alias.push_back(i);
    if (need_alias.empty()) return false;
    /* host names of one directory are unique */
    spread_sort(&need_alias, [&](size_t a, size_t b) { return names[a] < names[b]; }, &work->sorting);
    std::vector<ShortNameBasis>& bases = work->bases;
    bases.resize(need_alias.size());
    per_name(need_alias.size(), &work->units, [&](size_t first, size_t last, std::vector<ShortNameUnit>* units) {
        for (size_t k = first; k < last; ++k) alias_basis(names[need_alias[k]], units, &bases[k]);
    });
    return true;
}

/* "STEM~N.EXT" at candidate, the stem being the basis cut to keep; its length. */
size_t alias_text(const ShortNameBasis& basis, size_t keep, uint32_t number, char* candidate) {
    std::memcpy(candidate, basis.base, keep);
    candidate[keep] = '~';
    size_t length = keep + 1 + decimal(number, candidate + keep + 1);
    if (basis.ext_length) {
        candidate[length++] = '.';
        std::memcpy(candidate + length, basis.ext, basis.ext_length);
        length += basis.ext_length;
    }
    return length;
}

/* The stem is the basis cut for the digit count, so ~10 and up (5
 * characters kept) count on their own key; a counter per key remembers
 * where to start.  A candidate "STEM~N.EXT" can only meet a taken name
 * with a '~', and each of those (an alias, or a plain name of that
 * form) tells how far the numbers after its own are known to be taken
 * for its stem (STEM~N.EXT gives stem, number and extension back: N has
 * no '~' and the stem no '.'), so a run of taken numbers is crossed in
 * one step instead of one probe per number.  True when a number of this
 * many digits was free: the alias is then written at out and taken. */
bool alias_of_digits(const ShortNameBasis& basis, size_t digits, uint32_t limit, ShortNameWork* work, char* out) {
    NameSet& taken_tails = work->taken_tails;
    size_t keep = std::min<size_t>(basis.base_length, 7 - digits);
    char key[12];
    std::memcpy(key, basis.base, keep);
    key[keep] = '|';
    std::memcpy(key + keep + 1, basis.ext, basis.ext_length);
    bool added = false;
    uint32_t& next =
        name_set_add(&work->next_free, std::string_view(key, keep + 1 + basis.ext_length), limit / 10, &added)->value;
    char candidate[13];
    size_t length = 0;
    uint32_t number = next;
    std::vector<uint32_t>& crossed = work->crossed;
    crossed.clear();
    while (number < limit) {
        length = alias_text(basis, keep, number, candidate);
        NameSetEntry* hit = name_set_find(taken_tails, std::string_view(candidate, length));
        if (!hit) break;
        crossed.push_back(static_cast<uint32_t>(hit - taken_tails.entries.data()));
        number = std::max(number + 1, hit->value);
    }
    bool done = number < limit;
    /* every number crossed up to here is taken, this one too once it is given */
    uint32_t known = done ? number + 1 : number;
    for (uint32_t at : crossed) taken_tails.entries[at].value = std::max(taken_tails.entries[at].value, known);
    if (!done) {
        next = limit;
        return false;
    }
    std::memcpy(out, candidate, length);
    out[length] = '\0';
    next = number + 1;
    name_set_add(&taken_tails, std::string_view(candidate, length), number + 1, &added);
    return true;
}

}  // namespace

void short_names_write(const std::vector<std::string_view>& names, char* out, size_t stride, ShortNameWork* work) {
    take_plain_names(names, out, stride, work);
    if (!alias_bases(names, work)) return;
    name_set_reset(&work->next_free, 2 * work->need_alias.size());
    for (size_t k = 0; k < work->need_alias.size(); ++k) {
        uint32_t limit = 10;
        for (size_t digits = 1; digits <= 7; ++digits, limit *= 10)
            if (alias_of_digits(work->bases[k], digits, limit, work, out + work->need_alias[k] * stride)) break;
    }
}

namespace {

/* True when a name of the directory takes a picked entry's plain form
 * from it: a bytewise-smaller host name with the same form (plain names
 * are taken before any alias is made, so nothing else can take them). */
bool picked_form_lost(const std::vector<std::string_view>& names, const std::vector<uint32_t>& picked, char* out,
                      size_t stride, ShortNameWork* work) {
    auto out_of = [&](size_t k) { return out + k * stride; };
    NameSet& forms = work->picked;
    name_set_reset(&forms, picked.size());
    for (size_t k = 0; k < picked.size(); ++k) {
        if (!short_plain_name(names[picked[k]], out_of(k))) return true;
        bool added = false;
        name_set_add(&forms, std::string_view(out_of(k)), static_cast<uint32_t>(k), &added);
        if (!added) return true;  /* two picked names of one form: one of them loses it */
    }
    char upper[13];
    for (std::string_view name : names) {
        /* 12 characters of at most 3 UTF-8 bytes each, then the tail of
         * dots and blanks that is dropped */
        if (name.empty() || (name.size() > 36 && short_strip_tail(name).size() > 36)) continue;
        if (!short_plain_name(name, upper)) continue;
        const NameSetEntry* owner = name_set_find(forms, upper);
        if (owner && names[picked[owner->value]] != name && name < names[picked[owner->value]]) return true;
    }
    return false;
}

}  // namespace

void short_names_write_picked(const std::vector<std::string_view>& names, const std::vector<uint32_t>& picked,
                              char* out, size_t stride, ShortNameWork* work) {
    if (picked.empty() || !picked_form_lost(names, picked, out, stride, work)) return;
    work->whole.resize(names.size());
    short_names_write(names, work->whole[0].data(), sizeof work->whole[0], work);
    for (size_t k = 0; k < picked.size(); ++k) std::memcpy(out + k * stride, work->whole[picked[k]].data(), 13);
}

std::vector<std::string> short_names_strings(const std::vector<std::string_view>& names) {
    ShortNameWork work;
    std::vector<std::array<char, 13>> out(names.size());
    if (!names.empty()) short_names_write(names, out[0].data(), sizeof out[0], &work);
    std::vector<std::string> result;
    result.reserve(out.size());
    for (const auto& name : out) result.emplace_back(name.data());
    return result;
}
