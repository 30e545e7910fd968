// SPDX-License-Identifier: MIT
/* The fields of an ISO 9660 directory record: its length 0, the extent's
 * first block 2-5, the data length 10-13 (the little-endian halves of
 * both-endian fields), the recording time 18-24 (years since 1900, month,
 * day, hour, minute, second, GMT offset), the flags 25, the identifier's
 * length 32 and the identifier from 33. */
#include "platform/machine/dirs/iso_entries.h"

#include <cstring>

#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/dirs/fat_entries.h"
#include "platform/machine/dirs/short_names.h"

namespace {

constexpr size_t header_bytes = 33;
constexpr uint8_t hidden_flag = 0x01;
constexpr uint8_t directory_flag = 0x02;
constexpr uint8_t associated_flag = 0x04;
constexpr uint8_t more_extents_flag = 0x80;

uint32_t little(const unsigned char* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

/* The recording time as a DOS date and time. */
void stamp_of(const unsigned char* t, DriveEntry* e) {
    int year = 1900 + t[0];
    unsigned month = t[1], day = t[2], hour = t[3], minute = t[4], second = t[5];
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return;
    if (year < 1980) year = 1980, month = 1, day = 1, hour = minute = second = 0;
    if (year > 2107) year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 58;
    e->wr_date = static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
    e->wr_time = static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

/* The identifier without its version and a dot at its end. */
std::string_view plain_identifier(std::string_view id) {
    size_t semicolon = id.find(';');
    if (semicolon != std::string_view::npos) id = id.substr(0, semicolon);
    return short_strip_tail(id);
}

struct Record {
    DriveEntry entry = {};
    uint32_t extent = 0;
    std::string_view id;  /* empty for "." and ".." */
    bool skipped = false;
};

/* The record of len bytes at raw. */
bool record_of(const unsigned char* raw, size_t len, Record* r) {
    size_t id_len = raw[32];
    if (len < header_bytes + 1 || header_bytes + id_len > len || id_len == 0) return false;
    uint8_t flags = raw[25];
    r->extent = little(raw + 2);
    r->entry.size = little(raw + 10);
    r->entry.attrib = flags & directory_flag ? 0x10 : 0x01;
    if (flags & hidden_flag) r->entry.attrib |= 0x02;
    stamp_of(raw + 18, &r->entry);
    r->skipped = (flags & (associated_flag | more_extents_flag)) != 0;
    const char* id = reinterpret_cast<const char*>(raw + header_bytes);
    if (id_len == 1 && (id[0] == 0 || id[0] == 1)) std::strcpy(r->entry.name, id[0] == 0 ? "." : "..");
    else r->id = plain_identifier(std::string_view(id, id_len));
    if (r->id.empty() && r->entry.name[0] != '.') r->skipped = true;  /* an identifier of dots alone */
    return true;
}

}  // namespace

bool iso_dir_decode(std::string_view bytes, size_t block, bool dots, IsoDir* out) {
    std::vector<Record> records;
    for (size_t at = 0; at < bytes.size();) {
        size_t len = static_cast<unsigned char>(bytes[at]);
        if (len == 0) {
            at = (at / block + 1) * block;
            continue;
        }
        Record r;
        if (at % block + len > block || at + len > bytes.size()) return false;
        if (!record_of(reinterpret_cast<const unsigned char*>(bytes.data() + at), len, &r)) return false;
        at += len;
        if (!r.skipped && (dots || r.id.size() > 0)) records.push_back(r);
    }
    std::vector<std::string_view> names;
    for (const Record& r : records)
        if (!r.id.empty()) names.push_back(r.id);
    std::vector<std::string> shorts = short_names_strings(names);
    size_t next = 0;
    for (Record& r : records) {
        if (!r.id.empty()) std::strcpy(r.entry.name, shorts[next++].c_str());
        out->entries.push_back(r.entry);
        out->extents.push_back(r.extent);
    }
    return true;
}

int64_t iso_dir_extent(const IsoDir& dir, std::string_view name) {
    for (size_t i = 0; i < dir.entries.size(); ++i)
        if (ascii_upper_equal(dir.entries[i].name, name)) return dir.extents[i];
    return -1;
}

std::string iso_volume_label(std::string_view identifier) {
    unsigned char raw[11];
    for (size_t i = 0; i < sizeof raw; ++i) {
        unsigned char c = i < identifier.size() ? static_cast<unsigned char>(identifier[i]) : ' ';
        raw[i] = c == 0 ? ' ' : c < 0x20 || c == 0x7F ? '_' : ascii_upper(c);
    }
    char name[13];
    fat_dir_name(raw, name);
    return name;
}
