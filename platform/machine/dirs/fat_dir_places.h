// SPDX-License-Identifier: MIT
/* Where the sub-directories of the directories along the path last read
 * lie on a FAT drive, so that a walk down the drive opens each directory
 * from the entry its parent's read gave (and checks its "." and ".."
 * against that entry) instead of resolving its path from the root and
 * reading its parent again, which made a scan's reads grow with the depth
 * of each directory.  Kept for one drive and for the directories from the
 * root to the last one read only: never more than that path's directories
 * hold, whatever the size of the disk. */
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

/* A sub-directory as its parent's entry names it. */
struct FatDirPlace {
    uint64_t inum = 0;             /* the library's address of the entry */
    uint32_t cluster = 0;          /* the first cluster the entry names */
    bool parent_is_root = false;
    uint32_t parent_cluster = 0;   /* the parent's own (its "."), where it is not the root */
};

struct FatDirChild {
    char name[13];  /* 8.3 as stored */
    FatDirPlace place;
};

/* dir of drive was read, and checked: these are its sub-directories.
 * Forgets what was kept of any directory not on the path to dir. */
void fat_places_keep(int drive, std::string_view dir, std::vector<FatDirChild> children);

/* The place of dir ("X:\DIR\SUB", not the root) from its parent's kept
 * read; false when the parent's read is not kept or holds no such name. */
bool fat_places_find(int drive, std::string_view dir, FatDirPlace* out);

/* Drops everything kept (an image closed). */
void fat_places_forget();
