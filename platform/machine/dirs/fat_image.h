// SPDX-License-Identifier: MIT
/* FAT file systems of disk images as drives: a floppy or a hard-disk
 * image's FAT file system, opened by the image layer (disk_image.h) and
 * served through the drive back-end table (drive_backend.h), with the
 * names, attributes, dates, sizes and label as the disk stores them.  The
 * library follows the cluster chains; only the 32-byte directory entries
 * it reads are taken apart here (fat_entries.h). */
#pragma once

struct DriveBackend;
struct TSK_FS_INFO;

/* Whether fs, as the library opened it, is FAT12, FAT16 or FAT32. */
bool fat_image_holds(const TSK_FS_INFO* fs);

/* The back end of a drive whose image's file system is FAT. */
const DriveBackend* fat_image_backend();

/* Drops what was kept of a directory read (an image closed). */
void fat_image_forget();
