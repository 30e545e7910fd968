// SPDX-License-Identifier: MIT
/* Disk images mounted as drives: the image opened by the image layer
 * (disk_image.h) with the back end its file system needs, a FAT one
 * (fat_image.h) or an ISO 9660 one (iso_image.h), which is a CD Rom
 * drive.  The drive may not be written. */
#pragma once

#include <string>

#include "platform/machine/dirs/disk_image.h"

/* Opens path (partition 0: the whole image, else its table's first FAT
 * partition; N: the Nth partition of the table) and mounts it as drive. */
DiskImageProbe image_drive_mount(int drive, const std::string& path, int partition);

/* Closes drive's image; the drive is gone. */
void image_drive_unmount(int drive);

/* Closes every image (machine set-up and shut-down). */
void image_drives_close();
