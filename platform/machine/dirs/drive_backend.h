// SPDX-License-Identifier: MIT
/* What a drive's files are read from.  Host directories are every drive's
 * back end unless its slot names another: they are served by the
 * directory engine (dir_engine.h), through the path walk (dos_path.h).  A
 * drive with a back end of its own (a disk image) is served by its table
 * instead, which the find, stream and directory services call where they
 * would walk host directories; nothing else needs to know it.
 *
 * A directory is named by its DOS text, "C:\DIR\SUB" with upper-case 8.3
 * names, as the service call's parse gives it; a name in it is an 8.3 name
 * as the caller typed it (compare it ignoring ASCII case).  Each call
 * returns 0 or a host errno value, which the services treat as for a host
 * directory: ENOENT a missing entry, EROFS a write-protected disk, EIO a
 * data error, ENOMEDIUM a drive not ready. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/* A file read where it lies, a window at a time, for a stream to read:
 * what a back end gives instead of a descriptor where it has open_source.
 * read_at reads up to n bytes at offset into buffer: the count read (0 at
 * the end of the file), or -1 with a host errno in *error.  close ends
 * it (the stream's close). */
struct FileSource {
    void* context = nullptr;
    uint64_t size = 0;
    long long (*read_at)(void* context, uint64_t offset, char* buffer, size_t n, int* error) = nullptr;
    void (*close)(void* context) = nullptr;
};

/* One directory entry, as a find delivers it. */
struct DriveEntry {
    char name[13];  /* 8.3, upper case, NUL-terminated */
    uint8_t attrib;
    uint16_t wr_time;
    uint16_t wr_date;
    uint32_t size;
};

struct DriveBackend {
    /* dir is a directory of the drive (entering it). */
    int (*open_dir)(int drive, std::string_view dir);
    /* Every entry of dir, in the back end's own order, "." and ".." too
     * where the directory holds them. */
    int (*list)(int drive, std::string_view dir, std::vector<DriveEntry>* out);
    /* The entry name of dir. */
    int (*stat)(int drive, std::string_view dir, std::string_view name, DriveEntry* out);
    /* A descriptor on the file name of dir, for reading, or for writing
     * (create: made afresh or cut to nothing), which the caller closes;
     * asked only to write where open_source is given, and never where
     * the drive may not be written. */
    int (*open_file)(int drive, std::string_view dir, std::string_view name, bool write, bool create, int* fd);
    /* The volume label as an 8.3 name, empty for none. */
    std::string (*label)(int drive);
    /* Whether anything on the drive may be written. */
    bool (*writable)(int drive);
    /* The changes, asked only where the drive may be written; null: every
     * one refused as write-protected.  create makes the file name of dir,
     * which must not exist yet (EEXIST), and gives a descriptor on it to
     * write; rename moves name of dir to to_name of to_dir; remove deletes
     * the file name of dir. */
    int (*create)(int drive, std::string_view dir, std::string_view name, int* fd) = nullptr;
    int (*rename)(int drive, std::string_view dir, std::string_view name, std::string_view to_dir,
                  std::string_view to_name) = nullptr;
    int (*remove)(int drive, std::string_view dir, std::string_view name) = nullptr;
    /* The file name of dir to read where it lies; null: open_file's
     * descriptor serves reads too. */
    int (*open_source)(int drive, std::string_view dir, std::string_view name, FileSource* out) = nullptr;
};

/* The drive's back end; null for host directories. */
const DriveBackend* drive_backend(int drive);

/* Maps drive to backend, a local drive with no host directory behind it,
 * from its root on (machine set-up; tests). */
void drive_backend_mount(int drive, const DriveBackend* backend);
