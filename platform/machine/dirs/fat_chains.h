// SPDX-License-Identifier: MIT
/* The ends of FAT cluster chains, which the library follows without a
 * word where they loop or break off: it stops there, and a directory
 * lists short or a file's data ends before its size.  What the chain does
 * there is read from the FAT (the boot sector's layout, one entry a
 * step, read through the library) and given as the media error it is:
 * a cluster past the disk's last a sector not found (ENODATA), a chain
 * that comes back on itself, runs into a free or bad cluster or ends
 * before its size a data error (EBADMSG). */
#pragma once

#include <cstdint>
#include <string_view>

struct TSK_FS_INFO;
struct TSK_FS_FILE;

/* Where a FAT file system's clusters and its table lie, from the boot
 * sector's fields. */
struct FatLayout {
    int bits = 0;  /* 12, 16 or 32 */
    uint64_t sector_bytes = 0;
    uint64_t cluster_sectors = 0;
    uint64_t fat_offset = 0;            /* the first table's byte offset */
    uint64_t first_cluster_sector = 0;  /* where cluster 2 starts */
    uint64_t last_cluster = 0;
};

/* The layout of a boot sector (at least 64 bytes) of a file system of
 * bits; false for fields no file system has. */
bool fat_layout_of(std::string_view boot, int bits, FatLayout* out);

/* The byte offset of cluster's entry in the first table; its value from
 * the 4 bytes read there (2 are used on FAT12 and FAT16). */
uint64_t fat_entry_offset(const FatLayout& layout, uint64_t cluster);
uint32_t fat_entry_value(const FatLayout& layout, uint64_t cluster, const unsigned char bytes[4]);

/* A directory whose last sector read was last_sector: 0 where its chain
 * has an end mark after that cluster, else the error. */
int fat_dir_chain_end(TSK_FS_INFO* fs, uint64_t last_sector);

/* A read of file that failed with error (ENODATA: the library ended the
 * data before the size; EUCLEAN: it refused): the chain's fault where
 * there is one, else data that ended early is a chain that comes back on
 * itself.  An image cut short keeps the error. */
int fat_chain_refine(const TSK_FS_FILE* file, int error);

/* Drops the layouts kept (an image closed or opened afresh). */
void fat_chains_forget();
