// SPDX-License-Identifier: MIT
/* Disk images through The Sleuth Kit's library: the image, its partition
 * table and its file system, each drive's kept open from mount to unmount
 * (the image never changes under the drive); paths resolved and a file's
 * bytes read by the library. */
#include "platform/machine/dirs/disk_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <tsk/libtsk.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/dirs/drive_backend.h"
#include "platform/machine/dirs/virtual_disk.h"

namespace {

/* The largest floppy (2.88 MB); a whole-disk image up to it is one. */
constexpr TSK_OFF_T floppy_bytes = 2949120;

struct ImageDrive {
    TSK_IMG_INFO* img = nullptr;
    TSK_VS_INFO* vs = nullptr;
    TSK_FS_INFO* fs = nullptr;
    std::string path;  /* the image file, as opened */
    int partition = 0;
    DiskImageServes serves;
    struct stat stamp = {};  /* the file as it was when opened */
    bool changed = false;    /* gone or replaced since it was opened */
};

ImageDrive images[26];
uint64_t generation = 0;  /* counts the opens of every drive's image */

/* A file of an image read where it lies (disk_image_source). */
struct OpenSource {
    int drive = 0;
    TSK_FS_FILE* file = nullptr;  /* null once its image is closed */
    SourceRefine refine = nullptr;
    /* Without a file: size bytes of the file system from offset. */
    TSK_FS_INFO* fs = nullptr;
    TSK_OFF_T offset = 0;
    uint64_t size = 0;
    bool closed = false;
};
std::vector<OpenSource*> sources;

/* The library's handles closed, the files read where they lie first; the
 * file's name and partition kept. */
void close_library(ImageDrive& d) {
    int drive = static_cast<int>(&d - images);
    for (OpenSource* s : sources) {
        if (s->drive != drive || s->closed) continue;
        if (s->file) tsk_fs_file_close(s->file);
        s->file = nullptr;
        s->fs = nullptr;
        s->closed = true;
    }
    if (d.fs) tsk_fs_close(d.fs);
    if (d.vs) tsk_vs_close(d.vs);
    if (d.img) tsk_img_close(d.img);
    d.img = nullptr;
    d.vs = nullptr;
    d.fs = nullptr;
}

void close_image(ImageDrive& d) {
    close_library(d);
    d = ImageDrive{};
}

/* The same file, unchanged: the one the library has open. */
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

/* The library's image of path: a raw image, or a virtual disk its
 * format's library opens; null with what was found. */
TSK_IMG_INFO* open_image(const std::string& path, std::string* found) {
    VirtualDisk format = virtual_disk_format(path);
    const char* name = format == VirtualDisk::vhd ? "VHD" : "VMDK";
    if (format != VirtualDisk::none && !virtual_disk_opens(format, path)) {
        *found = std::string("a ") + name + " virtual disk that cannot be read";
        return nullptr;
    }
    TSK_IMG_TYPE_ENUM type = format == VirtualDisk::vhd    ? TSK_IMG_TYPE_VHD_VHD
                             : format == VirtualDisk::vmdk ? TSK_IMG_TYPE_VMDK_VMDK
                                                           : TSK_IMG_TYPE_RAW;
    TSK_IMG_INFO* img = tsk_img_open_utf8_sing(path.c_str(), type, 0);
    if (!img) *found = format == VirtualDisk::none ? "a file that cannot be read as a disk image"
                                                   : std::string("a ") + name + " virtual disk the library cannot read";
    tsk_error_reset();
    return img;
}

/* The first file system that a back end serves, of the types it names. */
template <typename Open>
TSK_FS_INFO* open_served(const DiskImageServes& serves, Open open) {
    for (unsigned type : serves.types) {
        TSK_FS_INFO* fs = open(static_cast<TSK_FS_TYPE_ENUM>(type));
        if (fs && serves.takes(fs)) return fs;
        if (fs) tsk_fs_close(fs);
        tsk_error_reset();
    }
    return nullptr;
}

/* The first served partition of the table (partition 0), or its Nth. */
TSK_FS_INFO* open_partition(ImageDrive& d, int partition, const DiskImageServes& serves, std::string* found) {
    int seen = 0;
    for (TSK_PNUM_T i = 0; i < d.vs->part_count; ++i) {
        const TSK_VS_PART_INFO* part = tsk_vs_part_get(d.vs, i);
        if (!part || !(part->flags & TSK_VS_PART_FLAG_ALLOC)) continue;
        ++seen;
        if (partition != 0 && seen != partition) continue;
        TSK_FS_INFO* fs = open_served(serves, [part](TSK_FS_TYPE_ENUM type) { return tsk_fs_open_vol(part, type); });
        if (fs) return fs;
        if (partition != 0) {
            *found = "partition " + std::to_string(partition) + " holds no FAT file system";
            return nullptr;
        }
    }
    *found = partition != 0 ? "a partition table without a partition " + std::to_string(partition)
                            : "a partition table without a FAT partition";
    return nullptr;
}

/* The file system the library detects on the whole image, when no back
 * end serves it: "a file system of type ...", else empty. */
std::string other_file_system(TSK_IMG_INFO* img) {
    TSK_FS_INFO* fs = tsk_fs_open_img(img, 0, TSK_FS_TYPE_DETECT);
    std::string other = fs ? std::string("a file system of type ") + tsk_fs_type_toname(fs->ftype) : "";
    if (fs) tsk_fs_close(fs);
    tsk_error_reset();
    return other;
}

/* The library takes a partition table with a partition past the disk's
 * end for no table at all: such a table, named from its entries (16
 * bytes each from byte 446: status 0 or 0x80, type at 4, first sector at
 * 8, length at 12; the signature 55 AA at 510); empty for any other. */
std::string partition_past_end(TSK_IMG_INFO* img) {
    unsigned char mbr[512];
    ssize_t got = tsk_img_read(img, 0, reinterpret_cast<char*>(mbr), sizeof mbr);
    tsk_error_reset();
    if (got != static_cast<ssize_t>(sizeof mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA) return "";
    auto le32 = [](const unsigned char* p) { return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24; };
    uint64_t sectors = static_cast<uint64_t>(img->size) / 512;
    std::string past;
    for (int i = 0; i < 4; ++i) {
        const unsigned char* e = mbr + 446 + 16 * i;
        if (e[0] != 0 && e[0] != 0x80) return "";  /* boot code, not a table */
        uint64_t start = le32(e + 8), length = le32(e + 12);
        if (e[4] == 0 || length == 0 || start + length <= sectors || !past.empty()) continue;
        past = "a partition table whose partition " + std::to_string(i + 1) + " (sectors " + std::to_string(start) +
               " to " + std::to_string(start + length - 1) + ") lies past the image's end (" +
               std::to_string(sectors) + " sectors)";
    }
    return past;
}

/* A boot sector that names a FAT file system the library will not open
 * (its type text at 54 or, on FAT32, at 82). */
bool damaged_fat_boot(TSK_IMG_INFO* img) {
    char boot[90];
    ssize_t got = tsk_img_read(img, 0, boot, sizeof boot);
    tsk_error_reset();
    return got == static_cast<ssize_t>(sizeof boot) &&
           (std::string_view(boot + 54, 3) == "FAT" || std::string_view(boot + 82, 5) == "FAT32");
}

/* The file system of an opened image: the whole image, or a partition. */
bool open_file_system(ImageDrive& d, int partition, const DiskImageServes& serves, DiskImageProbe* probe) {
    TSK_IMG_INFO* img = d.img;
    if (partition == 0)
        d.fs = open_served(serves, [img](TSK_FS_TYPE_ENUM type) { return tsk_fs_open_img(img, 0, type); });
    if (d.fs) {
        probe->floppy = img->size <= floppy_bytes;
        return true;
    }
    d.vs = tsk_vs_open(img, 0, TSK_VS_TYPE_DETECT);
    tsk_error_reset();
    if (d.vs) d.fs = open_partition(d, partition, serves, &probe->found);
    if (d.fs) return true;
    std::string other = partition == 0 ? other_file_system(img) : "";
    if (!other.empty()) probe->found = other;
    else if (d.vs) return false;  /* open_partition said what it found */
    /* The library takes a table with a partition past the disk's end for
     * no table at all. */
    else if (damaged_fat_boot(img)) probe->found = "a FAT boot sector with fields no FAT file system has";
    else if ((probe->found = partition_past_end(img)).empty())
        probe->found = "no FAT file system and no partition table the library can read";
    tsk_error_reset();
    return false;
}

/* The library gives every entry it opens a host time through mktime,
 * which reads the time zone's file again at each call while TZ is unset
 * (a third of a large disk's scan); the same zone named in TZ is read
 * once. */
void zone_read_once() {
    if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
}

/* The library's handles on d's file as it is now, its status noted. */
bool open_library(ImageDrive& d, DiskImageProbe* probe) {
    struct stat st;
    if (stat(d.path.c_str(), &st) != 0) st = {};
    d.img = open_image(d.path, &probe->found);
    if (d.img && d.img->size == 0) probe->found = "an empty file";
    else if (d.img && open_file_system(d, d.partition, d.serves, probe)) probe->ok = true;
    if (!probe->ok) close_library(d);
    d.stamp = st;
    d.changed = false;
    ++generation;
    return probe->ok;
}

long long range_read(const OpenSource& s, uint64_t offset, char* buffer, size_t n, int* error) {
    if (offset >= s.size) return 0;
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, s.size - offset));
    ssize_t got = tsk_fs_read(s.fs, s.offset + static_cast<TSK_OFF_T>(offset), buffer, want);
    if (got > 0) return got;
    *error = got < 0 ? disk_image_failure(s.fs) : ENODATA;
    return -1;
}

long long source_read(void* context, uint64_t offset, char* buffer, size_t n, int* error) {
    auto* s = static_cast<OpenSource*>(context);
    if (s->closed) {
        *error = ENOMEDIUM;
        return -1;
    }
    if (!s->file) return range_read(*s, offset, buffer, n, error);
    uint64_t size = static_cast<uint64_t>(s->file->meta->size);
    if (offset >= size) return 0;
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, size - offset));
    ssize_t got = tsk_fs_file_read(s->file, static_cast<TSK_OFF_T>(offset), buffer, want, TSK_FS_FILE_READ_FLAG_NONE);
    if (got > 0) return got;
    *error = got < 0 ? disk_image_failure(s->file->fs_info) : ENODATA;  /* the data ends before the size */
    if (s->refine) *error = s->refine(s->file, *error);
    return -1;
}

void source_close(void* context) {
    auto* s = static_cast<OpenSource*>(context);
    sources.erase(std::find(sources.begin(), sources.end(), s));
    if (s->file) tsk_fs_file_close(s->file);
    delete s;
}

/* s noted as open and handed out as *out, a source of size bytes. */
void hand_source(OpenSource* s, uint64_t size, FileSource* out) {
    sources.push_back(s);
    out->context = s;
    out->size = size;
    out->read_at = source_read;
    out->close = source_close;
}

}  // namespace

DiskImageProbe disk_image_open(int drive, const std::string& path, int partition, DiskImageServes serves) {
    zone_read_once();
    DiskImageProbe probe;
    ImageDrive& d = images[drive];
    close_image(d);
    d.path = path;
    d.partition = partition;
    d.serves = serves;
    if (!open_library(d, &probe)) close_image(d);
    return probe;
}

int disk_image_check(int drive) {
    ImageDrive& d = images[drive];
    if (d.path.empty()) return ENOMEDIUM;
    struct stat st;
    bool there = stat(d.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (there && d.fs && same_file(st, d.stamp)) {
        d.changed = false;  /* the same file back */
        return 0;
    }
    if (!there || !d.changed) {  /* a disk taken out: not ready */
        d.changed = true;
        return ENOMEDIUM;
    }
    /* Asked again after a change: another disk in the drive, read afresh. */
    close_library(d);
    DiskImageProbe probe;
    if (open_library(d, &probe)) return 0;
    d.changed = true;
    return ENOMEDIUM;
}

uint64_t disk_image_generation() {
    return generation;
}

void disk_image_source(int drive, TSK_FS_FILE* file, SourceRefine refine, FileSource* out) {
    hand_source(new OpenSource{drive, file, refine}, static_cast<uint64_t>(file->meta->size), out);
}

int disk_image_source_bytes(int drive, TSK_FS_INFO* fs, TSK_OFF_T offset, TSK_OFF_T size, FileSource* out) {
    if (fs->offset + offset + size > fs->img_info->size) return ENODATA;  /* sectors the image does not have */
    hand_source(new OpenSource{drive, nullptr, nullptr, fs, offset, static_cast<uint64_t>(size)},
                static_cast<uint64_t>(size), out);
    return 0;
}

void disk_image_close(int drive) {
    close_image(images[drive]);
}

TSK_FS_INFO* disk_image_fs(int drive) {
    return drive >= 0 && drive < 26 ? images[drive].fs : nullptr;
}

std::string disk_image_fs_name(int drive) {
    TSK_FS_INFO* fs = disk_image_fs(drive);
    return fs ? ascii_upper(tsk_fs_type_toname(fs->ftype)) : std::string();
}

int disk_image_failure(const TSK_FS_INFO* fs) {
    uint32_t code = tsk_error_get_errno();
    tsk_error_reset();
    if (code == TSK_ERR_IMG_READ_OFF || code == TSK_ERR_FS_READ_OFF) return ENODATA;  /* past the image's end */
    if (code != TSK_ERR_IMG_READ && code != TSK_ERR_FS_READ) return EUCLEAN;
    return fs && fs->last_block_act < fs->last_block ? ENODATA : EIO;  /* what the image lacks, or the host's failure */
}

std::string disk_image_path(std::string_view dir, std::string_view name) {
    std::string path = "/";
    std::string_view below = dir.size() > 3 ? dir.substr(3) : std::string_view();
    for (char c : below) path += c == '\\' ? '/' : c;
    if (!name.empty()) {
        if (path.size() > 1) path += '/';
        path += name;
    }
    return path;
}

TSK_FS_FILE* disk_image_open_at(TSK_FS_INFO* fs, const std::string& path, int* error) {
    TSK_INUM_T inum = fs->root_inum;
    if (path != "/") {
        int8_t found = tsk_fs_path2inum(fs, path.c_str(), &inum, nullptr);
        if (found != 0) {
            *error = found > 0 ? ENOENT : disk_image_failure(fs);
            return nullptr;
        }
    }
    return disk_image_open_meta(fs, inum, error);
}

TSK_FS_FILE* disk_image_open_meta(TSK_FS_INFO* fs, uint64_t inum, int* error) {
    TSK_FS_FILE* file = tsk_fs_file_open_meta(fs, nullptr, inum);
    if (!file) *error = disk_image_failure(fs);
    else if (!file->meta) *error = EUCLEAN;
    else return file;
    tsk_fs_file_close(file);
    return nullptr;
}

int disk_image_open_file(int, std::string_view, std::string_view, bool, bool, int*) {
    return EROFS;
}

int disk_image_read(TSK_FS_INFO* fs, TSK_OFF_T offset, size_t size, std::string* out) {
    out->resize(size);
    ssize_t got = size ? tsk_fs_read(fs, offset, out->data(), size) : 0;
    if (got < 0) return disk_image_failure(fs);
    return static_cast<size_t>(got) == size ? 0 : ENODATA;
}
