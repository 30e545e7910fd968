// SPDX-License-Identifier: MIT
/* FAT disk images as drives: a floppy or a hard-disk image (the first FAT
 * partition of its MBR, or the one asked for) opened read-only and served
 * through the drive back-end table (drive_backend.h), with the names,
 * attributes, dates, sizes and label as the disk stores them.  The image
 * is read through The Sleuth Kit's library, which finds the partition and
 * the file system and follows the cluster chains; only the 32-byte
 * directory entries it reads are taken apart here. */
#pragma once

#include <string>

/* What a host file holds, found from its content. */
struct FatImageProbe {
    bool ok = false;
    bool floppy = false;  /* a whole-disk file system of floppy size */
    std::string found;    /* when not ok: what the file holds instead */
};

/* Opens path (partition 0: the first FAT one; N: the Nth partition of the
 * table) and mounts it as drive, which may not be written. */
FatImageProbe fat_image_mount(int drive, const std::string& path, int partition);

/* Closes drive's image; the drive is gone. */
void fat_image_unmount(int drive);

/* Closes every image (machine set-up and shut-down). */
void fat_images_close();
