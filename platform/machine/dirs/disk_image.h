// SPDX-License-Identifier: MIT
/* Disk images as drives: the layer every image's file system shares.  The
 * image file is opened read-only through The Sleuth Kit's library, which
 * reads its partition table and its file system, resolves paths and reads
 * a file's bytes; the back end of the file system found (fat_image.h,
 * iso_image.h) takes apart the directory entries and serves the drive
 * through the back end table (drive_backend.h); image_drive.h mounts the
 * drive with the one that fits.  Here: each drive's open image, the choice
 * of its file system (the whole image, or a partition), and what every
 * back end needs of the library: its failures as host errno values, DOS
 * paths as its paths, a file read where it lies. */
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct TSK_FS_INFO;
struct TSK_FS_FILE;

/* What a host file holds, found from its content. */
struct DiskImageProbe {
    bool ok = false;
    bool floppy = false;  /* a whole-disk file system of floppy size (a FAT one, once mounted) */
    std::string found;    /* when not ok: what the file holds instead */
};

/* The file systems the back ends serve: the library's types
 * (TSK_FS_TYPE_ENUM values) to open alone, in order, and whether a back
 * end takes fs as the library opened it.  Only when none of them opens is
 * the library asked to detect any type it knows, to name what the image
 * holds instead: detection tries every type, and its reads were most of a
 * floppy's start. */
struct DiskImageServes {
    std::span<const unsigned> types;
    bool (*takes)(const TSK_FS_INFO* fs) = nullptr;
};

/* Opens path read-only as drive's image (partition 0: the whole image if
 * its file system is one serves takes, else its table's first partition
 * that is; N: the Nth partition of the table); what was open for drive
 * before is closed first. */
DiskImageProbe disk_image_open(int drive, const std::string& path, int partition, DiskImageServes serves);

/* Closes drive's image, if one is open. */
void disk_image_close(int drive);

/* Whether drive's image file is still the one opened (device, inode,
 * size and modification time, by its path): 0, else ENOMEDIUM (a drive
 * not ready).  A file removed stays not ready until the same file is
 * back; one replaced or changed is not ready once, and the next check
 * opens the file there then.  A back end asks at each open_dir, list,
 * stat, open_file and label, and drops what it kept of the drive when
 * the check fails or disk_image_generation moved. */
int disk_image_check(int drive);

/* A count that moves at every open of any drive's image. */
uint64_t disk_image_generation();

/* The file system of drive's image; null where none is open. */
TSK_FS_INFO* disk_image_fs(int drive);

/* The name of drive's file system ("FAT12", "FAT16", "FAT32"); empty
 * where none is open. */
std::string disk_image_fs_name(int drive);

/* The library's last failure as a host errno, its error state cleared,
 * one mapping for every image: a read past the image's end, or on an
 * image cut short (fs, when given, says so), a sector not found
 * (ENODATA); any other failed read of the image a read fault (EIO);
 * anything else a damaged file system (EUCLEAN). */
int disk_image_failure(const TSK_FS_INFO* fs = nullptr);

/* "X:\DIR\SUB" (and a name in it, when not empty) as the library's path
 * "/DIR/SUB/NAME". */
std::string disk_image_path(std::string_view dir, std::string_view name);

/* The file at the library path; null with the errno in *error (ENOENT: no
 * such name).  The caller closes it (tsk_fs_file_close). */
TSK_FS_FILE* disk_image_open_at(TSK_FS_INFO* fs, const std::string& path, int* error);

/* The same for the file at the library's address inum. */
TSK_FS_FILE* disk_image_open_meta(TSK_FS_INFO* fs, uint64_t inum, int* error);

struct FileSource;

/* file (which it takes over) as a source read where it lies: each read
 * asks the library for the window read, so memory does not grow with the
 * file.  refine, when given, turns a read's failure into the file
 * system's own (it gets the file and the error).  Once drive's image is
 * closed or opened afresh (taken out, replaced, a new set-up) every read
 * fails as a drive not ready. */
using SourceRefine = int (*)(const TSK_FS_FILE* file, int error);
void disk_image_source(int drive, TSK_FS_FILE* file, SourceRefine refine, FileSource* out);

/* The same for size bytes of the file system from its byte offset (a
 * file the library's own records do not lead to); ENODATA where the image
 * ends first. */
int disk_image_source_bytes(int drive, TSK_FS_INFO* fs, int64_t offset, int64_t size, FileSource* out);

/* The image back ends' open_file: an image is never written, and its
 * files are read through their open_source. */
int disk_image_open_file(int drive, std::string_view dir, std::string_view name, bool write, bool create, int* fd);

/* size bytes of the file system from its byte offset into *out; ENODATA
 * where the image ends first. */
int disk_image_read(TSK_FS_INFO* fs, int64_t offset, size_t size, std::string* out);
