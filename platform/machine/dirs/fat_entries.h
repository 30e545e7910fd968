// SPDX-License-Identifier: MIT
/* A FAT directory's 32-byte entries as a drive lists them: the 8.3 name,
 * attribute byte, time, date and size as stored; long-name slots and
 * deleted entries left out, the volume label apart. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/dirs/drive_backend.h"

/* The most a FAT directory holds: 65,536 entries.  A cluster chain that
 * runs longer loops or is damaged. */
constexpr size_t fat_dir_max_bytes = 65536 * 32;

struct FatDir {
    std::vector<DriveEntry> entries;  /* on-disk order */
    std::vector<uint32_t> clusters;   /* the first cluster of each */
    std::vector<uint32_t> offsets;    /* where each lies in the directory's bytes */
    std::string label;                /* the first volume-label entry, as an 8.3 name; empty: none */
};

/* "NAME.EXT" of 11 bytes stored as a FAT name (base 8, extension 3),
 * blanks at the end of each part dropped; the dot only before an
 * extension. */
void fat_dir_name(const unsigned char* raw, char out[13]);

/* The entries of a directory's bytes, up to the first free slot (a first
 * byte of 0). */
void fat_dir_decode(std::string_view bytes, FatDir* out);

/* The first cluster of the entry named name ("." and ".." too), or -1. */
int64_t fat_dir_cluster(const FatDir& dir, std::string_view name);
