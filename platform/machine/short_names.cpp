/* 8.3 names for host names.  Plain names first (the bytewise-first of case
 * duplicates wins), then aliases in bytewise order of the host names, so the
 * result depends on the directory's contents only.  A counter per alias stem
 * remembers the next free number, so thousands of long names that share a
 * prefix cost one probe each instead of a rescan from ~1.  Every table is a
 * NameSet in the caller's ShortNameWork. */
#include "platform/machine/short_names.h"

#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

/* Characters an 8.3 name may hold besides A-Z and 0-9. */
bool short_special(unsigned char c) {
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

bool short_ascii_ok(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || short_special(c);
}

unsigned char ascii_upper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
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

/* Decodes one UTF-8 sequence at text[i]; returns its length, or 0 for an
 * invalid byte (overlong forms and surrogates are invalid too). */
size_t utf8_decode(std::string_view text, size_t i, uint32_t* code) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || c >= 0xF5 || c == 0xC0 || c == 0xC1 || i + len > text.size()) return 0;
    uint32_t value = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(text[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        value = (value << 6) | (d & 0x3F);
    }
    static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[len] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code = value;
    return len;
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
void alias_basis(std::string_view host, std::vector<ShortNameUnit>* units_work, std::string* base, std::string* ext) {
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
    base->clear();
    ext->clear();
    for (size_t i = start; i < units.size(); ++i) {
        ShortNameUnit u = units[i];
        if (u.ascii && (u.byte == '.' || u.byte == ' ')) continue;
        std::string* part = i < last_dot ? base : ext;
        if (part->size() < (part == base ? 8u : 3u)) part->push_back(static_cast<char>(basis_char(u)));
    }
    if (base->empty()) base->push_back('_');
}

}  // namespace

void short_names_write(const std::vector<std::string_view>& names, char* out, size_t stride, ShortNameWork* work) {
    /* Plain names: among names with the same plain form the bytewise-first
     * host name wins, which is what a pass in sorted order would give; so
     * only the names that need an alias have to be sorted. */
    size_t n = names.size();
    auto out_of = [&](size_t i) { return out + i * stride; };
    NameSet& taken = work->taken;
    name_set_reset(&taken, n);
    constexpr uint32_t none = UINT32_MAX;
    std::vector<uint32_t>& owner_of = work->owner_of;
    owner_of.assign(n, none);
    for (size_t i = 0; i < n; ++i) {
        char* name = out_of(i);
        if (!short_plain_name(names[i], name)) continue;
        bool added = false;
        NameSetEntry* owner = name_set_add(&taken, std::string_view(name), static_cast<uint32_t>(i), &added);
        owner_of[i] = static_cast<uint32_t>(owner - taken.entries.data());
        if (!added && names[i] < names[owner->value]) owner->value = static_cast<uint32_t>(i);
    }
    std::vector<size_t>& need_alias = work->need_alias;
    need_alias.clear();
    for (size_t i = 0; i < n; ++i)
        if (owner_of[i] == none || taken.entries[owner_of[i]].value != i) need_alias.push_back(i);
    if (need_alias.empty()) return;
    std::sort(need_alias.begin(), need_alias.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });

    /* The stem is the basis cut for the digit count, so ~10 and up (5
     * characters kept) count on their own key. */
    NameSet& next_free = work->next_free;
    name_set_reset(&next_free, 2 * need_alias.size());
    std::string& base = work->base;
    std::string& ext = work->ext;
    std::string& key = work->key;
    std::string& candidate = work->candidate;
    for (size_t i : need_alias) {
        alias_basis(names[i], &work->units, &base, &ext);
        bool done = false;
        uint32_t limit = 10;
        for (size_t digits = 1; digits <= 7 && !done; ++digits, limit *= 10) {
            size_t keep = std::min(base.size(), 7 - digits);
            key.assign(base, 0, keep);
            key += '|';
            key += ext;
            bool added = false;
            uint32_t& next = name_set_add(&next_free, key, limit / 10, &added)->value;
            for (uint32_t k = next; k < limit; ++k) {
                char digits_text[12];
                int length = std::snprintf(digits_text, sizeof digits_text, "%u", k);
                candidate.assign(base, 0, keep);
                candidate += '~';
                candidate.append(digits_text, static_cast<size_t>(length));
                if (!ext.empty()) {
                    candidate += '.';
                    candidate += ext;
                }
                if (!name_set_find(taken, candidate)) {
                    std::memcpy(out_of(i), candidate.c_str(), candidate.size() + 1);
                    name_set_add(&taken, candidate, static_cast<uint32_t>(i), &added);
                    next = k + 1;
                    done = true;
                    break;
                }
            }
            if (!done) next = limit;
        }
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
