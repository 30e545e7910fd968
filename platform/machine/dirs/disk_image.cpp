// SPDX-License-Identifier: MIT
/* Disk images through The Sleuth Kit's library: the image, its partition
 * table and its file system, each drive's kept open from mount to unmount
 * (the image never changes under the drive); paths resolved and a file's
 * bytes read by the library. */
#include "platform/machine/dirs/disk_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <tsk/libtsk.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/base/host_fd.h"
#include "platform/machine/dirs/virtual_disk.h"

namespace {

/* The largest floppy (2.88 MB); a whole-disk image up to it is one. */
constexpr TSK_OFF_T floppy_bytes = 2949120;

struct ImageDrive {
    TSK_IMG_INFO* img = nullptr;
    TSK_VS_INFO* vs = nullptr;
    TSK_FS_INFO* fs = nullptr;
};

ImageDrive images[26];

void close_image(ImageDrive& d) {
    if (d.fs) tsk_fs_close(d.fs);
    if (d.vs) tsk_vs_close(d.vs);
    if (d.img) tsk_img_close(d.img);
    d = ImageDrive{};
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

/* The first FAT partition of the table (partition 0), or its Nth. */
TSK_FS_INFO* open_partition(ImageDrive& d, int partition, DiskImageServes serves, std::string* found) {
    int seen = 0;
    for (TSK_PNUM_T i = 0; i < d.vs->part_count; ++i) {
        const TSK_VS_PART_INFO* part = tsk_vs_part_get(d.vs, i);
        if (!part || !(part->flags & TSK_VS_PART_FLAG_ALLOC)) continue;
        ++seen;
        if (partition != 0 && seen != partition) continue;
        TSK_FS_INFO* fs = tsk_fs_open_vol(part, TSK_FS_TYPE_DETECT);
        if (fs && serves(fs)) return fs;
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
bool open_file_system(ImageDrive& d, int partition, DiskImageServes serves, DiskImageProbe* probe) {
    TSK_FS_INFO* whole = partition == 0 ? tsk_fs_open_img(d.img, 0, TSK_FS_TYPE_DETECT) : nullptr;
    if (whole && serves(whole)) {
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
    if (d.vs) d.fs = open_partition(d, partition, serves, &probe->found);
    else probe->found = !other.empty() ? other : "no FAT file system and no partition table the library can read";
    if (!d.fs && !other.empty() && d.vs) probe->found = other;
    tsk_error_reset();
    return d.fs != nullptr;
}

/* size bytes from read (a file's or the volume's, from an offset) into
 * fd, which is put back at its start. */
template <typename Read>
int copy_out(Read read, TSK_OFF_T size, int fd) {
    std::vector<char> chunk(65536);
    for (TSK_OFF_T at = 0; at < size;) {
        size_t want = static_cast<size_t>(std::min<TSK_OFF_T>(size - at, static_cast<TSK_OFF_T>(chunk.size())));
        ssize_t got = read(at, chunk.data(), want);
        if (got <= 0) return got < 0 ? disk_image_failure() : EIO;
        if (write(fd, chunk.data(), static_cast<size_t>(got)) != got) return errno == ENOSPC ? ENOMEM : EIO;
        at += got;
    }
    return lseek(fd, 0, SEEK_SET) == 0 ? 0 : EIO;
}

/* The library gives every entry it opens a host time through mktime,
 * which reads the time zone's file again at each call while TZ is unset
 * (a third of a large disk's scan); the same zone named in TZ is read
 * once. */
void zone_read_once() {
    if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
}

template <typename Read>
int hand_out(Read read, TSK_OFF_T size, int* fd) {
    HostFd out(memfd_create("image-file", MFD_CLOEXEC));
    if (out.get() < 0) return errno == EMFILE || errno == ENFILE ? errno : ENOMEM;
    int error = copy_out(read, size, out.get());
    if (!error) *fd = out.release();
    return error;
}

}  // namespace

DiskImageProbe disk_image_open(int drive, const std::string& path, int partition, DiskImageServes serves) {
    zone_read_once();
    DiskImageProbe probe;
    ImageDrive& d = images[drive];
    close_image(d);
    d.img = open_image(path, &probe.found);
    if (d.img && d.img->size == 0) probe.found = "an empty file";
    else if (d.img && open_file_system(d, partition, serves, &probe)) probe.ok = true;
    if (!probe.ok) close_image(d);
    return probe;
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

int disk_image_failure() {
    uint32_t code = tsk_error_get_errno();
    tsk_error_reset();
    bool read = code == TSK_ERR_IMG_READ || code == TSK_ERR_IMG_READ_OFF || code == TSK_ERR_FS_READ ||
                code == TSK_ERR_FS_READ_OFF;
    return read ? EIO : EUCLEAN;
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
            *error = found > 0 ? ENOENT : disk_image_failure();
            return nullptr;
        }
    }
    return disk_image_open_meta(fs, inum, error);
}

TSK_FS_FILE* disk_image_open_meta(TSK_FS_INFO* fs, uint64_t inum, int* error) {
    TSK_FS_FILE* file = tsk_fs_file_open_meta(fs, nullptr, inum);
    if (!file) *error = disk_image_failure();
    else if (!file->meta) *error = EUCLEAN;
    else return file;
    tsk_fs_file_close(file);
    return nullptr;
}

int disk_image_hand_out(TSK_FS_FILE* file, int* fd) {
    if (TSK_FS_IS_DIR_META(file->meta->type)) return EACCES;
    auto read = [file](TSK_OFF_T at, char* buffer, size_t want) {
        return tsk_fs_file_read(file, at, buffer, want, TSK_FS_FILE_READ_FLAG_NONE);
    };
    return hand_out(read, file->meta->size, fd);
}

int disk_image_hand_out_bytes(TSK_FS_INFO* fs, TSK_OFF_T offset, TSK_OFF_T size, int* fd) {
    auto read = [fs, offset](TSK_OFF_T at, char* buffer, size_t want) {
        return tsk_fs_read(fs, offset + at, buffer, want);
    };
    return hand_out(read, size, fd);
}

int disk_image_read(TSK_FS_INFO* fs, TSK_OFF_T offset, size_t size, std::string* out) {
    out->resize(size);
    ssize_t got = size ? tsk_fs_read(fs, offset, out->data(), size) : 0;
    if (got < 0) return disk_image_failure();
    return static_cast<size_t>(got) == size ? 0 : EIO;
}
