// SPDX-License-Identifier: MIT
/* FAT images through The Sleuth Kit's library.  The library opens the
 * image, its partition table and its file system, resolves paths and
 * reads a directory's clusters and a file's bytes; the names, attribute
 * bytes, dates and sizes come from the directory's 32-byte entries as
 * read, since the library's own records keep neither the attribute byte
 * nor the short name as stored.  A directory is read afresh at each call:
 * the image never changes under the drive, and a floppy reads in no time. */
#include "platform/machine/dirs/fat_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <tsk/libtsk.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/base/host_fd.h"
#include "platform/machine/dirs/drive_backend.h"
#include "platform/machine/dirs/fat_entries.h"
#include "platform/machine/state/machine_state.h"

namespace {

/* The largest floppy (2.88 MB); a whole-disk image up to it is one. */
constexpr TSK_OFF_T floppy_bytes = 2949120;

struct ImageDrive {
    TSK_IMG_INFO* img = nullptr;
    TSK_VS_INFO* vs = nullptr;
    TSK_FS_INFO* fs = nullptr;
};

ImageDrive images[26];

/* The directory the last open_dir read and checked, for the list that a
 * find asks for next: each read also reads the parent to check the link. */
struct OpenedDir {
    int drive = -1;
    std::string dir;
    FatDir listed;
};
OpenedDir opened;

void close_image(ImageDrive& d) {
    opened = OpenedDir{};
    if (d.fs) tsk_fs_close(d.fs);
    if (d.vs) tsk_vs_close(d.vs);
    if (d.img) tsk_img_close(d.img);
    d = ImageDrive{};
}

bool is_fat(const TSK_FS_INFO* fs) {
    return fs->ftype == TSK_FS_TYPE_FAT12 || fs->ftype == TSK_FS_TYPE_FAT16 || fs->ftype == TSK_FS_TYPE_FAT32;
}

/* A failure of the library as a host errno: a read of the image that
 * failed (a truncated image) is a read fault, anything else a damaged
 * file system. */
int library_failure() {
    uint32_t code = tsk_error_get_errno();
    tsk_error_reset();
    bool read = code == TSK_ERR_IMG_READ || code == TSK_ERR_IMG_READ_OFF || code == TSK_ERR_FS_READ ||
                code == TSK_ERR_FS_READ_OFF;
    return read ? EIO : EUCLEAN;
}

/* "X:\DIR\SUB" (and a name in it) as the library's path "/DIR/SUB". */
std::string library_path(std::string_view dir, std::string_view name) {
    std::string path = "/";
    std::string_view below = dir.size() > 3 ? dir.substr(3) : std::string_view();
    for (char c : below) path += c == '\\' ? '/' : c;
    if (!name.empty()) {
        if (path.size() > 1) path += '/';
        path += name;
    }
    return path;
}

/* The file at path; null with the errno in *error. */
TSK_FS_FILE* open_at(TSK_FS_INFO* fs, const std::string& path, int* error) {
    TSK_INUM_T inum = fs->root_inum;
    if (path != "/") {
        int8_t found = tsk_fs_path2inum(fs, path.c_str(), &inum, nullptr);
        if (found != 0) {
            *error = found > 0 ? ENOENT : library_failure();
            return nullptr;
        }
    }
    TSK_FS_FILE* file = tsk_fs_file_open_meta(fs, nullptr, inum);
    if (!file) *error = library_failure();
    else if (!file->meta) *error = EUCLEAN;
    else return file;
    tsk_fs_file_close(file);
    return nullptr;
}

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
    TSK_FS_INFO* fs = images[drive].fs;
    if (!fs) return ENOMEDIUM;
    int error = 0;
    TSK_FS_FILE* file = open_at(fs, library_path(dir, {}), &error);
    if (!file) return error;
    DirBytes read;
    if (!TSK_FS_IS_DIR_META(file->meta->type)) error = ENOENT;
    else if (tsk_fs_file_walk(file, TSK_FS_FILE_WALK_FLAG_NONE, collect, &read) != 0) error = library_failure();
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

/* The file's bytes into fd, as far as its size says. */
int copy_out(TSK_FS_FILE* file, int fd) {
    std::vector<char> chunk(65536);
    TSK_OFF_T size = file->meta->size;
    for (TSK_OFF_T at = 0; at < size;) {
        size_t want = static_cast<size_t>(std::min<TSK_OFF_T>(size - at, static_cast<TSK_OFF_T>(chunk.size())));
        ssize_t got = tsk_fs_file_read(file, at, chunk.data(), want, TSK_FS_FILE_READ_FLAG_NONE);
        if (got <= 0) return got < 0 ? library_failure() : EIO;
        if (write(fd, chunk.data(), static_cast<size_t>(got)) != got) return errno == ENOSPC ? ENOMEM : EIO;
        at += got;
    }
    return lseek(fd, 0, SEEK_SET) == 0 ? 0 : EIO;
}

/* A file is handed out as a memory file holding its bytes: the image's
 * own descriptor is never shared. */
int image_open_file(int drive, std::string_view dir, std::string_view name, bool write, bool, int* fd) {
    if (write) return EROFS;
    TSK_FS_INFO* fs = images[drive].fs;
    if (!fs) return ENOMEDIUM;
    int error = 0;
    TSK_FS_FILE* file = open_at(fs, library_path(dir, name), &error);
    if (!file) return error == ENOENT ? refused_entry(drive, dir, name) : error;
    HostFd out(memfd_create("image-file", MFD_CLOEXEC));
    if (TSK_FS_IS_DIR_META(file->meta->type)) error = EACCES;
    else if (out.get() < 0) error = errno == EMFILE || errno == ENFILE ? errno : ENOMEM;
    else error = copy_out(file, out.get());
    tsk_fs_file_close(file);
    if (!error) *fd = out.release();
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

/* The first FAT partition of the table (partition 0), or its Nth. */
TSK_FS_INFO* open_partition(ImageDrive& d, int partition, std::string* found) {
    int seen = 0;
    for (TSK_PNUM_T i = 0; i < d.vs->part_count; ++i) {
        const TSK_VS_PART_INFO* part = tsk_vs_part_get(d.vs, i);
        if (!part || !(part->flags & TSK_VS_PART_FLAG_ALLOC)) continue;
        ++seen;
        if (partition != 0 && seen != partition) continue;
        TSK_FS_INFO* fs = tsk_fs_open_vol(part, TSK_FS_TYPE_DETECT);
        if (fs && is_fat(fs)) return fs;
        if (fs) tsk_fs_close(fs);
        if (partition != 0) {
            *found = "partition " + std::to_string(partition) + " holds no FAT file system";
            return nullptr;
        }
    }
    *found = partition != 0 ? "a partition table without a partition " + std::to_string(partition)
                            : "a partition table without a FAT partition";
    return nullptr;
}

/* The file system of an opened image: the whole image, or a partition. */
bool open_file_system(ImageDrive& d, int partition, FatImageProbe* probe) {
    TSK_FS_INFO* whole = partition == 0 ? tsk_fs_open_img(d.img, 0, TSK_FS_TYPE_DETECT) : nullptr;
    if (whole && is_fat(whole)) {
        d.fs = whole;
        probe->floppy = d.img->size <= floppy_bytes;
        return true;
    }
    std::string other = whole ? std::string("a file system of type ") + tsk_fs_type_toname(whole->ftype) : "";
    if (whole) tsk_fs_close(whole);
    tsk_error_reset();
    d.vs = tsk_vs_open(d.img, 0, TSK_VS_TYPE_DETECT);
    /* The library takes a table with a partition past the disk's end for
     * no table at all. */
    if (d.vs) d.fs = open_partition(d, partition, &probe->found);
    else probe->found = !other.empty() ? other : "no FAT file system and no partition table the library can read";
    if (!d.fs && !other.empty() && d.vs) probe->found = other;
    tsk_error_reset();
    return d.fs != nullptr;
}

}  // namespace

FatImageProbe fat_image_mount(int drive, const std::string& path, int partition) {
    FatImageProbe probe;
    ImageDrive& d = images[drive];
    close_image(d);
    /* A raw image: the library's search through its other image formats
     * leaves memory behind for every file that is none of them. */
    d.img = tsk_img_open_utf8_sing(path.c_str(), TSK_IMG_TYPE_RAW, 0);
    if (!d.img || d.img->size == 0) {
        probe.found = d.img ? "an empty file" : "a file that cannot be read as a disk image";
        tsk_error_reset();
    } else if (open_file_system(d, partition, &probe)) {
        probe.ok = true;
        drive_backend_mount(drive, &fat_backend);
        machine_state().drives[drive].source = partition ? path + "#" + std::to_string(partition) : path;
        return probe;
    }
    close_image(d);
    return probe;
}

void fat_image_unmount(int drive) {
    close_image(images[drive]);
    machine_state().drives[drive] = DriveSlot{};
}

void fat_images_close() {
    for (ImageDrive& d : images) close_image(d);
}
