// SPDX-License-Identifier: MIT
/* FAT chains checked where the library stopped following them.  The
 * boot sector's fields: bytes a sector at 11, sectors a cluster at 13,
 * reserved sectors at 14, tables at 16, root entries at 17, total sectors
 * at 19 (else 32), sectors a table at 22 (else, on FAT32, 36). */
#include "platform/machine/dirs/fat_chains.h"

#include <tsk/libtsk.h>

#include <cerrno>
#include <cstring>

#include "platform/machine/dirs/disk_image.h"

namespace {

uint64_t little(const unsigned char* p, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

uint32_t entry_mask(const FatLayout& layout) {
    return layout.bits == 12 ? 0xFFF : layout.bits == 16 ? 0xFFFF : 0x0FFFFFFF;
}

bool is_end(const FatLayout& layout, uint32_t value) {
    return value >= (0x0FFFFFF8 & entry_mask(layout));
}

bool is_bad(const FatLayout& layout, uint32_t value) {
    return value == (0x0FFFFFF7 & entry_mask(layout));
}

/* The layout of the file system last asked for, read once an image. */
struct KeptLayout {
    const TSK_FS_INFO* fs = nullptr;
    FatLayout layout;
};
KeptLayout kept;

const FatLayout* layout_of(TSK_FS_INFO* fs) {
    if (kept.fs == fs) return &kept.layout;
    char boot[512];
    if (tsk_fs_read(fs, 0, boot, sizeof boot) != static_cast<ssize_t>(sizeof boot)) {
        tsk_error_reset();
        return nullptr;
    }
    int bits = fs->ftype == TSK_FS_TYPE_FAT12 ? 12 : fs->ftype == TSK_FS_TYPE_FAT16 ? 16 : 32;
    if (!fat_layout_of(std::string_view(boot, sizeof boot), bits, &kept.layout)) return nullptr;
    kept.fs = fs;
    return &kept.layout;
}

/* Moves cluster on to the one after it in the FAT, or sets end at an end
 * mark; a bad or free cluster in the chain is a data error, one past the
 * disk's last a sector not found. */
int follow(TSK_FS_INFO* fs, const FatLayout& fat, uint64_t* cluster, bool* end) {
    unsigned char bytes[4] = {};
    ssize_t want = fat.bits == 32 ? 4 : 2;
    if (tsk_fs_read(fs, static_cast<TSK_OFF_T>(fat_entry_offset(fat, *cluster)), reinterpret_cast<char*>(bytes),
                    static_cast<size_t>(want)) != want)
        return disk_image_failure(fs);
    uint32_t next = fat_entry_value(fat, *cluster, bytes);
    *end = is_end(fat, next);
    if (*end) return 0;
    if (is_bad(fat, next) || next < 2) return EBADMSG;
    if (next > fat.last_cluster) return ENODATA;
    *cluster = next;
    return 0;
}

/* What is wrong with file's chain, followed from cluster as far as its
 * size needs; 0 when it goes on that far. */
int file_chain_fault(TSK_FS_INFO* fs, const TSK_FS_FILE* file, uint64_t cluster) {
    const FatLayout* fat = layout_of(fs);
    if (!fat || cluster < 2) return EBADMSG;
    if (cluster > fat->last_cluster) return ENODATA;
    uint64_t cluster_bytes = fat->cluster_sectors * fat->sector_bytes;
    uint64_t clusters = (static_cast<uint64_t>(file->meta->size) + cluster_bytes - 1) / cluster_bytes;
    for (uint64_t i = 1; i < clusters; ++i) {
        bool end = false;
        if (int error = follow(fs, *fat, &cluster, &end)) return error;
        if (end) return EBADMSG;
    }
    return 0;
}

}  // namespace

bool fat_layout_of(std::string_view boot, int bits, FatLayout* out) {
    if (boot.size() < 64) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(boot.data());
    FatLayout l;
    l.bits = bits;
    l.sector_bytes = little(b + 11, 2);
    l.cluster_sectors = b[13];
    uint64_t reserved = little(b + 14, 2), fats = b[16], root_entries = little(b + 17, 2);
    uint64_t fat_sectors = little(b + 22, 2) ? little(b + 22, 2) : little(b + 36, 4);
    uint64_t total = little(b + 19, 2) ? little(b + 19, 2) : little(b + 32, 4);
    if (l.sector_bytes == 0 || l.cluster_sectors == 0) return false;
    l.fat_offset = reserved * l.sector_bytes;
    l.first_cluster_sector = reserved + fats * fat_sectors + (root_entries * 32 + l.sector_bytes - 1) / l.sector_bytes;
    if (total <= l.first_cluster_sector) return false;
    l.last_cluster = (total - l.first_cluster_sector) / l.cluster_sectors + 1;
    *out = l;
    return true;
}

uint64_t fat_entry_offset(const FatLayout& layout, uint64_t cluster) {
    return layout.fat_offset + (layout.bits == 12 ? cluster + cluster / 2 : cluster * static_cast<uint64_t>(layout.bits / 8));
}

uint32_t fat_entry_value(const FatLayout& layout, uint64_t cluster, const unsigned char bytes[4]) {
    if (layout.bits == 32) return static_cast<uint32_t>(little(bytes, 4)) & 0x0FFFFFFF;
    uint32_t value = static_cast<uint32_t>(little(bytes, 2));
    if (layout.bits == 16) return value;
    return cluster % 2 ? value >> 4 : value & 0xFFF;  /* two entries in three bytes */
}

int fat_dir_chain_end(TSK_FS_INFO* fs, uint64_t last_sector) {
    const FatLayout* fat = layout_of(fs);
    if (!fat || last_sector < fat->first_cluster_sector) return 0;  /* the fixed root of FAT12 and FAT16 */
    uint64_t cluster = 2 + (last_sector - fat->first_cluster_sector) / fat->cluster_sectors;
    bool end = false;
    int error = follow(fs, *fat, &cluster, &end);
    return error ? error : end ? 0 : EBADMSG;  /* on to a cluster read already: a loop */
}

int fat_chain_refine(const TSK_FS_FILE* file, int error) {
    TSK_FS_INFO* fs = file->fs_info;
    TSK_DADDR_T first = 0;
    if ((error != ENODATA && error != EUCLEAN) || fs->last_block_act < fs->last_block) return error;
    if (!file->meta->content_ptr || file->meta->content_len < sizeof first) return error;
    std::memcpy(&first, file->meta->content_ptr, sizeof first);  /* the first cluster, as the library keeps it */
    int fault = file_chain_fault(fs, file, first);
    return fault ? fault : error == ENODATA ? EBADMSG : error;
}

void fat_chains_forget() {
    kept = KeptLayout{};
}
