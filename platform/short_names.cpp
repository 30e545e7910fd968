/* 8.3 names for host names.  Plain names first (the bytewise-first of case
 * duplicates wins), then aliases in bytewise order of the host names, so the
 * result depends on the directory's contents only.  A counter per alias stem
 * remembers the next free number, so thousands of long names that share a
 * prefix cost one probe each instead of a rescan from ~1. */
#include "platform/short_names.h"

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

/* One character of the basis: an ASCII character kept as it is (dots and
 * blanks are dropped later), or an already mapped byte. */
struct Unit {
    unsigned char byte;
    bool ascii;
};

/* Into a buffer the caller keeps, so a directory of many long names does
 * not allocate per name. */
void decode_units(std::string_view host, std::vector<Unit>* units) {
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
unsigned char basis_char(Unit u) {
    if (!u.ascii) return u.byte;
    unsigned char c = ascii_upper(u.byte);
    return short_ascii_ok(c) ? c : '_';
}

/* Names taken in one directory: an open-addressing table of views, sized
 * once for every name of the directory (no allocation per name). */
struct TakenNames {
    std::vector<uint32_t> slots;  /* 0 = empty, else index + 1 into keys */
    std::vector<std::string_view> keys;
    std::vector<size_t> owners;
    size_t mask = 0;
};

void taken_init(TakenNames* t, size_t count) {
    size_t capacity = 16;
    while (capacity < 2 * count + 16) capacity *= 2;
    t->slots.assign(capacity, 0);
    t->mask = capacity - 1;
    t->keys.clear();
    t->owners.clear();
    t->keys.reserve(count);
    t->owners.reserve(count);
}

/* The owner slot of key: inserted with owner when new (*fresh true). */
size_t* taken_find_or_add(TakenNames* t, std::string_view key, size_t owner, bool* fresh) {
    size_t at = std::hash<std::string_view>{}(key) & t->mask;
    for (;; at = (at + 1) & t->mask) {
        uint32_t slot = t->slots[at];
        if (slot == 0) {
            t->keys.push_back(key);
            t->owners.push_back(owner);
            t->slots[at] = static_cast<uint32_t>(t->keys.size());
            *fresh = true;
            return &t->owners.back();
        }
        if (t->keys[slot - 1] == key) {
            *fresh = false;
            return &t->owners[slot - 1];
        }
    }
}

bool taken_has(const TakenNames& t, std::string_view key) {
    for (size_t at = std::hash<std::string_view>{}(key) & t.mask;; at = (at + 1) & t.mask) {
        uint32_t slot = t.slots[at];
        if (slot == 0) return false;
        if (t.keys[slot - 1] == key) return true;
    }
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

void short_basis(std::string_view host, std::string* base, std::string* ext) {
    static std::vector<Unit> units;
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
        Unit u = units[i];
        if (u.ascii && (u.byte == '.' || u.byte == ' ')) continue;
        std::string* part = i < last_dot ? base : ext;
        if (part->size() < (part == base ? 8u : 3u)) part->push_back(static_cast<char>(basis_char(u)));
    }
    if (base->empty()) base->push_back('_');
}

namespace {

/* Next alias number to try per "stem|ext" key: an open-addressing table
 * kept between directories.  Keys are at most 7 + 1 + 3 bytes. */
struct StemCounters {
    struct Entry {
        char key[12];
        uint8_t length;
        uint32_t next;
    };
    std::vector<uint32_t> slots;  /* 0 = empty, else index + 1 into entries */
    std::vector<Entry> entries;
    size_t mask = 0;
};

void stems_init(StemCounters* c, size_t count) {
    size_t capacity = 16;
    while (capacity < 4 * count + 16) capacity *= 2;
    c->slots.assign(capacity, 0);
    c->mask = capacity - 1;
    c->entries.clear();
}

uint32_t* stems_find_or_add(StemCounters* c, std::string_view key, uint32_t first) {
    if (2 * (c->entries.size() + 1) > c->slots.size()) {  /* keep it at most half full */
        c->slots.assign(2 * c->slots.size(), 0);
        c->mask = c->slots.size() - 1;
        for (size_t i = 0; i < c->entries.size(); ++i) {
            std::string_view k(c->entries[i].key, c->entries[i].length);
            size_t at = std::hash<std::string_view>{}(k) & c->mask;
            while (c->slots[at] != 0) at = (at + 1) & c->mask;
            c->slots[at] = static_cast<uint32_t>(i + 1);
        }
    }
    size_t at = std::hash<std::string_view>{}(key) & c->mask;
    for (;; at = (at + 1) & c->mask) {
        uint32_t slot = c->slots[at];
        if (slot == 0) break;
        StemCounters::Entry& e = c->entries[slot - 1];
        if (std::string_view(e.key, e.length) == key) return &e.next;
    }
    StemCounters::Entry e{};
    std::memcpy(e.key, key.data(), key.size());
    e.length = static_cast<uint8_t>(key.size());
    e.next = first;
    c->entries.push_back(e);
    c->slots[at] = static_cast<uint32_t>(c->entries.size());
    return &c->entries.back().next;
}

/* Work space of short_names_into, kept so that a scan of thousands of
 * directories allocates nothing once it has seen the largest one. */
struct AliasScratch {
    TakenNames taken;
    std::vector<uint32_t> key_of;
    std::vector<size_t> need_alias;
    StemCounters next_free;
    std::string base, ext, key, candidate;
};

AliasScratch& alias_scratch() {
    static AliasScratch scratch;
    return scratch;
}

/* Picked names' 8.3 forms as a whole-directory pass would give them. */
struct PickScratch {
    std::vector<std::array<char, 13>> all;
    std::vector<std::string_view> plain;  /* upper-cased plain names of the picked entries */
    TakenNames table;
};

PickScratch& pick_scratch() {
    static PickScratch scratch;
    return scratch;
}

}  // namespace

void short_names_into(const std::vector<std::string_view>& names, char* out, size_t stride) {
    /* Plain names: among names with the same plain form the bytewise-first
     * host name wins, which is what a pass in sorted order would give; so
     * only the names that need an alias have to be sorted.  Each taken
     * name is a view of its owner's output, which no later write changes. */
    size_t n = names.size();
    auto out_of = [&](size_t i) { return out + i * stride; };
    AliasScratch& scratch = alias_scratch();
    TakenNames& taken = scratch.taken;
    taken_init(&taken, n);
    constexpr uint32_t none = UINT32_MAX;
    std::vector<uint32_t>& key_of = scratch.key_of;
    key_of.assign(n, none);
    for (size_t i = 0; i < n; ++i) {
        char* name = out_of(i);
        if (!short_plain_name(names[i], name)) continue;
        bool fresh = false;
        size_t* owner = taken_find_or_add(&taken, std::string_view(name), i, &fresh);
        key_of[i] = static_cast<uint32_t>(owner - taken.owners.data());
        if (!fresh && names[i] < names[*owner]) {
            *owner = i;
            taken.keys[key_of[i]] = std::string_view(name);
        }
    }
    std::vector<size_t>& need_alias = scratch.need_alias;
    need_alias.clear();
    for (size_t i = 0; i < n; ++i)
        if (key_of[i] == none || taken.owners[key_of[i]] != i) need_alias.push_back(i);
    if (need_alias.empty()) return;
    std::sort(need_alias.begin(), need_alias.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });

    /* The stem is the basis cut for the digit count, so ~10 and up (5
     * characters kept) count on their own key. */
    StemCounters& next_free = scratch.next_free;
    stems_init(&next_free, need_alias.size());
    std::string& base = scratch.base;
    std::string& ext = scratch.ext;
    std::string& key = scratch.key;
    std::string& candidate = scratch.candidate;
    for (size_t i : need_alias) {
        short_basis(names[i], &base, &ext);
        bool done = false;
        uint32_t limit = 10;
        for (size_t digits = 1; digits <= 7 && !done; ++digits, limit *= 10) {
            size_t keep = std::min(base.size(), 7 - digits);
            key.assign(base, 0, keep);
            key += '|';
            key += ext;
            uint32_t* next = stems_find_or_add(&next_free, key, limit / 10);
            for (uint32_t k = *next; k < limit; ++k) {
                char digits_text[12];
                int length = std::snprintf(digits_text, sizeof digits_text, "%u", k);
                candidate.assign(base, 0, keep);
                candidate += '~';
                candidate.append(digits_text, static_cast<size_t>(length));
                if (!ext.empty()) {
                    candidate += '.';
                    candidate += ext;
                }
                if (!taken_has(taken, candidate)) {
                    char* name = out_of(i);
                    std::memcpy(name, candidate.c_str(), candidate.size() + 1);
                    bool fresh = false;
                    taken_find_or_add(&taken, std::string_view(name), i, &fresh);
                    *next = k + 1;
                    done = true;
                    break;
                }
            }
            if (!done) *next = limit;
        }
    }
}

void short_names_of(const std::vector<std::string_view>& names, const std::vector<uint32_t>& picked, char* out,
                    size_t stride) {
    /* A picked name keeps its plain form unless a bytewise-smaller name has
     * the same upper-case form: plain names are taken before any alias is
     * made, so nothing else can take them.  Only when a picked name needs
     * an alias does the whole directory have to be worked out. */
    PickScratch& scratch = pick_scratch();
    auto out_of = [&](size_t k) { return out + k * stride; };
    bool whole = false;
    scratch.plain.clear();
    for (size_t k = 0; k < picked.size() && !whole; ++k) {
        if (!short_plain_name(names[picked[k]], out_of(k))) whole = true;
        else scratch.plain.emplace_back(out_of(k));
    }
    if (!whole && !picked.empty()) {
        bool hashed = picked.size() > 8;
        if (hashed) {
            taken_init(&scratch.table, picked.size());
            bool fresh = false;
            for (size_t k = 0; k < picked.size() && !whole; ++k) {
                taken_find_or_add(&scratch.table, scratch.plain[k], k, &fresh);
                if (!fresh) whole = true;  /* two picked names of one form: one of them loses it */
            }
        }
        char upper[13];
        for (size_t i = 0; i < names.size() && !whole; ++i) {
            std::string_view name = names[i];
            /* 12 characters of at most 3 UTF-8 bytes each, then the tail
             * of dots and blanks that is dropped */
            if (name.empty() || (name.size() > 36 && short_strip_tail(name).size() > 36)) continue;
            if (!short_plain_name(name, upper)) continue;
            std::string_view form(upper);
            auto beats = [&](size_t k) { return names[picked[k]] != name && name < names[picked[k]]; };
            if (hashed) {
                size_t* owner = nullptr;
                for (size_t at = std::hash<std::string_view>{}(form) & scratch.table.mask;; at = (at + 1) & scratch.table.mask) {
                    uint32_t slot = scratch.table.slots[at];
                    if (slot == 0) break;
                    if (scratch.table.keys[slot - 1] == form) {
                        owner = &scratch.table.owners[slot - 1];
                        break;
                    }
                }
                if (owner && beats(*owner)) whole = true;
            } else {
                for (size_t k = 0; k < picked.size(); ++k)
                    if (scratch.plain[k] == form && beats(k)) whole = true;
            }
        }
    }
    if (!whole) return;
    scratch.all.resize(names.size());
    short_names_into(names, scratch.all[0].data(), sizeof scratch.all[0]);
    for (size_t k = 0; k < picked.size(); ++k) std::memcpy(out_of(k), scratch.all[picked[k]].data(), 13);
}

std::vector<std::string> short_names_for(const std::vector<std::string_view>& names) {
    std::vector<std::array<char, 13>> out(names.size());
    short_names_into(names, out.empty() ? nullptr : out[0].data(), sizeof(out[0]));
    std::vector<std::string> result;
    result.reserve(out.size());
    for (const auto& name : out) result.emplace_back(name.data());
    return result;
}
