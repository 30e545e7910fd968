// SPDX-License-Identifier: MIT
/* FAT drives: the library resolves paths and reads a directory's clusters
 * (disk_image.h); the names, attribute bytes, dates and sizes come from
 * the directory's 32-byte entries as read, since the library's own records
 * keep neither the attribute byte nor the short name as stored.  A
 * directory is read afresh at each call: the image never changes under the
 * drive, and a floppy reads in no time. */
#include "platform/machine/dirs/fat_image.h"

#include <tsk/libtsk.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/dirs/disk_image.h"
#include "platform/machine/dirs/fat_chains.h"
#include "platform/machine/dirs/drive_backend.h"
#include "platform/machine/dirs/fat_dir_places.h"
#include "platform/machine/dirs/fat_entries.h"

namespace {

/* The directory the last open_dir read and checked, for the list that a
 * find asks for next and the stat that a test for a name makes. */
struct OpenedDir {
    int drive = -1;
    std::string dir;
    FatDir listed;
};
OpenedDir opened;

/* A directory's bytes as read, and where each piece of them lies: the
 * library's block (a sector) and its place in the bytes. */
struct DirBytes {
    std::string bytes;
    std::vector<std::pair<size_t, TSK_DADDR_T>> blocks;
    bool too_long = false;
};

TSK_WALK_RET_ENUM collect(TSK_FS_FILE*, TSK_OFF_T, TSK_DADDR_T addr, char* buf, size_t len, TSK_FS_BLOCK_FLAG_ENUM,
                          void* ptr) {
    DirBytes& out = *static_cast<DirBytes*>(ptr);
    if (out.bytes.size() + len > fat_dir_max_bytes) {
        out.too_long = true;  /* a chain that loops, or one longer than any directory */
        return TSK_WALK_STOP;
    }
    out.blocks.emplace_back(out.bytes.size(), addr);
    out.bytes.append(buf, len);
    return TSK_WALK_CONT;
}

/* The library numbers a FAT disk's entries in the order of their places
 * on the disk, sector by sector: an entry's address is a base of the
 * image's own plus its position.  The base is learnt from the first entry
 * of the root that the library finds by name. */
struct EntryNumbers {
    bool tried = false;
    bool known = false;
    int64_t base = 0;
};
EntryNumbers numbers[26];

int64_t entry_position(const TSK_FS_INFO* fs, const DirBytes& read, uint32_t offset) {
    auto piece = std::upper_bound(read.blocks.begin(), read.blocks.end(), offset,
                                  [](size_t at, const auto& block) { return at < block.first; });
    --piece;  /* the offset lies in the bytes read, after the first piece's start (0) */
    size_t within = offset - piece->first, per_sector = fs->block_size / 32;
    return static_cast<int64_t>((piece->second + within / fs->block_size) * per_sector + within % fs->block_size / 32);
}

void learn_numbers(int drive, TSK_FS_INFO* fs, const DirBytes& read, const FatDir& root) {
    EntryNumbers& n = numbers[drive];
    if (n.tried) return;
    n.tried = true;
    for (size_t i = 0; i < root.entries.size() && i < 4; ++i) {
        TSK_INUM_T inum = 0;
        std::string path = std::string("/") + root.entries[i].name;
        if (root.entries[i].name[0] == '.' || tsk_fs_path2inum(fs, path.c_str(), &inum, nullptr) != 0) {
            tsk_error_reset();
            continue;
        }
        n.base = static_cast<int64_t>(inum) - entry_position(fs, read, root.offsets[i]);
        n.known = true;
        return;
    }
}

/* The bytes of the open directory file, whose entries go into out. */
int walk_dir(TSK_FS_FILE* file, DirBytes* read, FatDir* out) {
    int error = 0;
    if (!TSK_FS_IS_DIR_META(file->meta->type)) error = ENOENT;
    else if (tsk_fs_file_walk(file, TSK_FS_FILE_WALK_FLAG_NONE, collect, read) != 0) error = disk_image_failure(file->fs_info);
    else if (read->too_long) error = EUCLEAN;
    else if (!read->blocks.empty()) error = fat_dir_chain_end(file->fs_info, read->blocks.back().second);
    tsk_fs_file_close(file);
    if (!error) fat_dir_decode(read->bytes, out);
    return error;
}

/* The entries of the directory dir of drive, found by its path. */
int read_raw(TSK_FS_INFO* fs, std::string_view dir, DirBytes* read, FatDir* out) {
    int error = 0;
    TSK_FS_FILE* file = disk_image_open_at(fs, disk_image_path(dir, {}), &error);
    return file ? walk_dir(file, read, out) : error;
}

/* A directory below the root must be the one its parent's entry names:
 * its "." holds that entry's cluster, and its ".." the parent's own where
 * the parent is not the root.  A directory that contains itself, or an
 * entry that leads into another directory, is a damaged disk; the check
 * bounds every walk of one to the depth of a path. */
bool linked(const FatDir& listed, const FatDirPlace& place) {
    int64_t self = fat_dir_cluster(listed, "."), up = fat_dir_cluster(listed, "..");
    return self == place.cluster && up >= 0 && (place.parent_is_root || up == place.parent_cluster);
}

/* The place of dir from a read of its parent. */
int check_linked(TSK_FS_INFO* fs, std::string_view dir, const FatDir& listed) {
    size_t slash = dir.rfind('\\');
    if (slash == std::string_view::npos || slash + 1 >= dir.size()) return 0;  /* the root */
    std::string_view parent_dir = dir.substr(0, slash == 2 ? 3 : slash);
    FatDir parent;
    DirBytes read;
    if (int error = read_raw(fs, parent_dir, &read, &parent)) return error;
    int64_t entry = fat_dir_cluster(parent, dir.substr(slash + 1)), up = fat_dir_cluster(parent, ".");
    FatDirPlace place{0, static_cast<uint32_t>(entry), slash == 2, static_cast<uint32_t>(up)};
    return entry >= 0 && (slash == 2 || up >= 0) && linked(listed, place) ? 0 : EUCLEAN;
}

/* The sub-directories of dir, as read, with their places. */
std::vector<FatDirChild> sub_dirs(int drive, const TSK_FS_INFO* fs, std::string_view dir, const DirBytes& read,
                                  const FatDir& listed) {
    std::vector<FatDirChild> children;
    if (!numbers[drive].known) return children;
    bool root = dir.size() <= 3;
    int64_t self = root ? 0 : fat_dir_cluster(listed, ".");
    for (size_t i = 0; i < listed.entries.size(); ++i) {
        const DriveEntry& e = listed.entries[i];
        if (!(e.attrib & 0x10) || e.name[0] == '.') continue;
        FatDirChild c = {};
        std::memcpy(c.name, e.name, sizeof c.name);
        c.place = {static_cast<uint64_t>(numbers[drive].base + entry_position(fs, read, listed.offsets[i])),
                   listed.clusters[i], root, static_cast<uint32_t>(self)};
        children.push_back(c);
    }
    return children;
}

/* The directory dir of drive, read and checked: from the place its
 * parent's read gave where that is kept, else found by its path. */
int read_dir(int drive, std::string_view dir, FatDir* out) {
    TSK_FS_INFO* fs = disk_image_fs(drive);
    if (!fs) return ENOMEDIUM;
    DirBytes read;
    FatDirPlace place;
    int error = 0;
    if (fat_places_find(drive, dir, &place)) {
        TSK_FS_FILE* file = disk_image_open_meta(fs, place.inum, &error);
        if (file) error = walk_dir(file, &read, out);
        if (!error && !linked(*out, place)) error = EUCLEAN;
    } else {
        error = read_raw(fs, dir, &read, out);
        if (!error) error = check_linked(fs, dir, *out);
    }
    if (error) return error;
    if (dir.size() <= 3) learn_numbers(drive, fs, read, *out);
    fat_places_keep(drive, dir, sub_dirs(drive, fs, dir, read, *out));
    return 0;
}

/* Whether drive's image is still the file opened (disk_image_check); what
 * was kept of an image closed or opened afresh since is dropped. */
uint64_t kept_generation = 0;
int ready(int drive) {
    int error = disk_image_check(drive);
    if (error || kept_generation != disk_image_generation()) fat_image_forget();
    kept_generation = disk_image_generation();
    return error;
}

int image_open_dir(int drive, std::string_view dir) {
    opened = OpenedDir{};
    int error = ready(drive);
    if (!error) error = read_dir(drive, dir, &opened.listed);
    if (!error) {
        opened.drive = drive;
        opened.dir = dir;
    }
    return error;
}

int image_list(int drive, std::string_view dir, std::vector<DriveEntry>* out) {
    /* The read open_dir just made, in the same find, was checked there. */
    if (opened.drive == drive && opened.dir == dir) {
        *out = std::move(opened.listed.entries);
        opened = OpenedDir{};
        return 0;
    }
    if (int error = ready(drive)) return error;
    FatDir listed;
    int error = read_dir(drive, dir, &listed);
    if (!error) *out = std::move(listed.entries);
    return error;
}

/* The entry name of dir: from the read open_dir just made, where it is
 * the one asked for (sys_file_exists enters the directory first). */
int image_stat(int drive, std::string_view dir, std::string_view name, DriveEntry* out) {
    FatDir listed;
    int error = ready(drive);
    bool kept = opened.drive == drive && opened.dir == dir;
    if (!error && !kept) error = read_dir(drive, dir, &listed);
    if (error) return error;
    for (const DriveEntry& e : kept ? opened.listed.entries : listed.entries) {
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

/* A file read where it lies: the library reads each window asked for. */
int image_open_source(int drive, std::string_view dir, std::string_view name, FileSource* out) {
    int error = ready(drive);
    TSK_FS_INFO* fs = disk_image_fs(drive);
    if (error || !fs) return ENOMEDIUM;
    TSK_FS_FILE* file = disk_image_open_at(fs, disk_image_path(dir, name), &error);
    if (!file) return error == ENOENT ? refused_entry(drive, dir, name) : error;
    if (TSK_FS_IS_DIR_META(file->meta->type)) {
        tsk_fs_file_close(file);
        return EACCES;
    }
    disk_image_source(drive, file, fat_chain_refine, out);
    return 0;
}

std::string image_label(int drive) {
    FatDir root;
    std::string dir = std::string(1, static_cast<char>('A' + drive)) + ":\\";
    return ready(drive) == 0 && read_dir(drive, dir, &root) == 0 ? root.label : std::string();
}

bool image_writable(int) {
    return false;
}

const DriveBackend fat_backend = {image_open_dir, image_list, image_stat, disk_image_open_file, image_label,
                                  image_writable, nullptr,    nullptr,    nullptr,              image_open_source};

}  // namespace

bool fat_image_holds(const TSK_FS_INFO* fs) {
    return fs->ftype == TSK_FS_TYPE_FAT12 || fs->ftype == TSK_FS_TYPE_FAT16 || fs->ftype == TSK_FS_TYPE_FAT32;
}

const DriveBackend* fat_image_backend() {
    return &fat_backend;
}

void fat_image_forget() {
    opened = OpenedDir{};
    fat_chains_forget();
    fat_places_forget();
    for (EntryNumbers& n : numbers) n = EntryNumbers{};
}
