// SPDX-License-Identifier: MIT
/* ISO 9660 file systems of CD images as drives (CD Rom drives): the
 * primary volume's hierarchy, served through the drive back-end table
 * (drive_backend.h), with the names, attributes, dates and sizes of its
 * records (iso_entries.h) and its volume identifier as the label.  The
 * image layer (disk_image.h) finds the file system and reads its bytes;
 * the library's own directory records give a Joliet or Rock Ridge name
 * where the image has one, and the primary name nowhere, so the paths are
 * followed and the directory records taken apart here. */
#pragma once

struct DriveBackend;
struct TSK_FS_INFO;

/* Whether fs, as the library opened it, is ISO 9660. */
bool iso_image_holds(const TSK_FS_INFO* fs);

/* The back end of a drive whose image's file system is ISO 9660. */
const DriveBackend* iso_image_backend();

/* Drops what was kept of a directory read (an image closed). */
void iso_image_forget();
