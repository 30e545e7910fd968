// SPDX-License-Identifier: MIT
/* FAT drives: the library resolves paths and reads a directory's clusters
 * (disk_image.h); the names, attribute bytes, dates and sizes come from
 * the directory's 32-byte entries as read, since the library's own records
 * keep neither the attribute byte nor the short name as stored.  A
 * directory is read afresh at each call: the image never changes under the
 * drive, and a floppy reads in no time. */
#include "platform/machine/dirs/fat_image.h"

#include <tsk/libtsk.h>

#include <cerrno>
#include <vector>

#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/dirs/disk_image.h"
#include "platform/machine/dirs/drive_backend.h"
#include "platform/machine/dirs/fat_entries.h"

namespace {

/* The directory the last open_dir read and checked, for the list that a
 * find asks for next: each read also reads the parent to check the link. */
struct OpenedDir {
    int drive = -1;
    std::string dir;
    FatDir listed;
};
OpenedDir opened;

struct DirBytes {
    std::string bytes;
    bool too_long = false;
};

TSK_WALK_RET_ENUM collect(TSK_FS_FILE*, TSK_OFF_T, TSK_DADDR_T, char* buf, size_t len, TSK_FS_BLOCK_FLAG_ENUM,
                          void* ptr) {
    DirBytes& out = *static_cast<DirBytes*>(ptr);
    if (out.bytes.size() + len > fat_dir_max_bytes) {
        out.too_long = true;  /* a chain that loops, or one longer than any directory */
        return TSK_WALK_STOP;
    }
    out.bytes.append(buf, len);
    return TSK_WALK_CONT;
}

/* The entries of the directory dir of drive, as read. */
int read_raw(int drive, std::string_view dir, FatDir* out) {
    TSK_FS_INFO* fs = disk_image_fs(drive);
    if (!fs) return ENOMEDIUM;
    int error = 0;
    TSK_FS_FILE* file = disk_image_open_at(fs, disk_image_path(dir, {}), &error);
    if (!file) return error;
    DirBytes read;
    if (!TSK_FS_IS_DIR_META(file->meta->type)) error = ENOENT;
    else if (tsk_fs_file_walk(file, TSK_FS_FILE_WALK_FLAG_NONE, collect, &read) != 0) error = disk_image_failure();
    else if (read.too_long) error = EUCLEAN;
    tsk_fs_file_close(file);
    if (!error) fat_dir_decode(read.bytes, out);
    return error;
}

/* A directory below the root must be the one its parent's entry names:
 * its "." holds that entry's cluster, and its ".." the parent's own where
 * the parent is not the root.  A directory that contains itself, or an
 * entry that leads into another directory, is a damaged disk; the check
 * bounds every walk of one to the depth of a path. */
int check_linked(int drive, std::string_view dir, const FatDir& listed) {
    size_t slash = dir.rfind('\\');
    if (slash == std::string_view::npos || slash + 1 >= dir.size()) return 0;  /* the root */
    std::string_view parent_dir = dir.substr(0, slash == 2 ? 3 : slash);
    FatDir parent;
    if (int error = read_raw(drive, parent_dir, &parent)) return error;
    int64_t entry = fat_dir_cluster(parent, dir.substr(slash + 1));
    int64_t self = fat_dir_cluster(listed, "."), up = fat_dir_cluster(listed, "..");
    bool linked = entry >= 0 && self == entry && up >= 0 && (slash == 2 || up == fat_dir_cluster(parent, "."));
    return linked ? 0 : EUCLEAN;
}

int read_dir(int drive, std::string_view dir, FatDir* out) {
    int error = read_raw(drive, dir, out);
    return error ? error : check_linked(drive, dir, *out);
}

int image_open_dir(int drive, std::string_view dir) {
    opened = OpenedDir{};
    int error = read_dir(drive, dir, &opened.listed);
    if (!error) {
        opened.drive = drive;
        opened.dir = dir;
    }
    return error;
}

int image_list(int drive, std::string_view dir, std::vector<DriveEntry>* out) {
    if (opened.drive == drive && opened.dir == dir) {
        *out = std::move(opened.listed.entries);
        opened = OpenedDir{};
        return 0;
    }
    FatDir listed;
    int error = read_dir(drive, dir, &listed);
    if (!error) *out = std::move(listed.entries);
    return error;
}

int image_stat(int drive, std::string_view dir, std::string_view name, DriveEntry* out) {
    FatDir listed;
    int error = read_dir(drive, dir, &listed);
    if (error) return error;
    for (const DriveEntry& e : listed.entries) {
        if (ascii_upper_equal(e.name, name)) {
            *out = e;
            return 0;
        }
    }
    return ENOENT;
}

/* A name the library does not find: missing, or an entry the directory
 * holds that the library will not take (a size past the disk's end, a
 * first cluster that is none), which is damage. */
int refused_entry(int drive, std::string_view dir, std::string_view name) {
    DriveEntry entry;
    return image_stat(drive, dir, name, &entry) == 0 ? EUCLEAN : ENOENT;
}

int image_open_file(int drive, std::string_view dir, std::string_view name, bool write, bool, int* fd) {
    if (write) return EROFS;
    TSK_FS_INFO* fs = disk_image_fs(drive);
    if (!fs) return ENOMEDIUM;
    int error = 0;
    TSK_FS_FILE* file = disk_image_open_at(fs, disk_image_path(dir, name), &error);
    if (!file) return error == ENOENT ? refused_entry(drive, dir, name) : error;
    error = disk_image_hand_out(file, fd);
    tsk_fs_file_close(file);
    return error;
}

std::string image_label(int drive) {
    FatDir root;
    return read_dir(drive, "A:\\", &root) == 0 ? root.label : std::string();
}

bool image_writable(int) {
    return false;
}

const DriveBackend fat_backend = {image_open_dir, image_list, image_stat, image_open_file, image_label, image_writable};

}  // namespace

bool fat_image_holds(const TSK_FS_INFO* fs) {
    return fs->ftype == TSK_FS_TYPE_FAT12 || fs->ftype == TSK_FS_TYPE_FAT16 || fs->ftype == TSK_FS_TYPE_FAT32;
}

const DriveBackend* fat_image_backend() {
    return &fat_backend;
}

void fat_image_forget() {
    opened = OpenedDir{};
}
