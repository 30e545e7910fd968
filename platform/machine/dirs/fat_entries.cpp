// SPDX-License-Identifier: MIT
/* The fields of a FAT directory entry: name 0-7, extension 8-10, attribute
 * byte 11, first cluster 26-27 (its high half at 20-21 on FAT32, zero
 * elsewhere), time 22-23, date 24-25, size 28-31, little-endian. */
#include "platform/machine/dirs/fat_entries.h"

#include <cstdint>

#include "platform/machine/base/ascii_upper.h"

namespace {

// Turns a directory's raw bytes into three parallel lists, where one index names the same entry in
// each, so an entry is added to all or to none. The name search walks the entries and answers from
// the clusters. Decoding appends, so it needs a fresh FatDir.
constexpr size_t entry_bytes = 32;
constexpr uint8_t deleted_mark = 0xE5;
constexpr uint8_t kanji_e5 = 0x05;  /* a name whose first byte is 0xE5 is stored with 0x05 */
constexpr uint8_t long_name_slot = 0x0F;
constexpr uint8_t volume_bit = 0x08;

uint32_t little(const unsigned char* p, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

}  // namespace

void fat_dir_name(const unsigned char* raw, char out[13]) {
    size_t n = 0;
    // Blanks are cut from the end only, so inner ones stay: "README  TXT" gives "README.TXT". The
    // longest name, 8 + 1 + 3 and the NUL, just fills out.
    size_t base = 8, ext = 3;
    while (base > 0 && raw[base - 1] == ' ') --base;
    while (ext > 0 && raw[8 + ext - 1] == ' ') --ext;
    for (size_t i = 0; i < base; ++i) out[n++] = static_cast<char>(i == 0 && raw[0] == kanji_e5 ? deleted_mark : raw[i]);
    if (ext > 0) out[n++] = '.';
    for (size_t i = 0; i < ext; ++i) out[n++] = static_cast<char>(raw[8 + i]);
    out[n] = '\0';
}

void fat_dir_decode(std::string_view bytes, FatDir* out) {
    for (size_t at = 0; at + entry_bytes <= bytes.size(); at += entry_bytes) {
        const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        uint8_t attrib = raw[11];
        if (raw[0] == 0) break;
        // Must come before the volume test: 0x0F contains 0x08, so a long-name slot would
        // otherwise pass for a label.
        if (raw[0] == deleted_mark || attrib == long_name_slot) continue;
        DriveEntry e = {};
        fat_dir_name(raw, e.name);
        if (attrib & volume_bit) {
            if (out->label.empty()) out->label = e.name;
            continue;
        }
        e.attrib = attrib;
        e.wr_time = static_cast<uint16_t>(little(raw + 22, 2));
        e.wr_date = static_cast<uint16_t>(little(raw + 24, 2));
        e.size = little(raw + 28, 4);
        out->entries.push_back(e);
        out->clusters.push_back(little(raw + 20, 2) << 16 | little(raw + 26, 2));
        // With the blocks read, this offset gives the entry's position on the disk.
        out->offsets.push_back(static_cast<uint32_t>(at));
    }
}

int64_t fat_dir_cluster(const FatDir& dir, std::string_view name) {
    for (size_t i = 0; i < dir.entries.size(); ++i)
        if (ascii_upper_equal(dir.entries[i].name, name)) return dir.clusters[i];
    // Clusters are unsigned 32-bit, so -1 in 64 bits matches none, and a stored 0 still counts as
    // found.
    return -1;
}
