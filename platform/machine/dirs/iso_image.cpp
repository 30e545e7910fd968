// SPDX-License-Identifier: MIT
/* CD drives: the primary volume descriptor (the first of type 1 from
 * sector 16) gives the logical block size, the root directory's record
 * and the volume identifier; a path is followed from the root through the
 * directories' records, and a file's bytes are its extent's.  Nothing is
 * kept of an image but the directory read last, for the list that a find
 * asks for after its open_dir. */
#include "platform/machine/dirs/iso_image.h"

#include <tsk/libtsk.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/dirs/disk_image.h"
#include "platform/machine/dirs/drive_backend.h"
#include "platform/machine/dirs/iso_entries.h"

namespace {

constexpr size_t sector_bytes = 2048;
constexpr int64_t descriptors_at = 16 * sector_bytes;
constexpr int most_descriptors = 64;  /* a set longer than this is damage */
constexpr uint8_t primary_type = 1, set_end_type = 255;
constexpr uint8_t directory_bit = 0x10;

struct Volume {
    uint32_t block = 0;  /* the logical block size */
    uint32_t root_extent = 0, root_size = 0;
    std::string label;
};

uint32_t little(const std::string& d, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(d[at + static_cast<size_t>(i)]);
    return value;
}

int read_volume(TSK_FS_INFO* fs, Volume* out) {
    std::string d;
    for (int i = 0; i < most_descriptors; ++i) {
        if (int error = disk_image_read(fs, descriptors_at + i * int64_t{sector_bytes}, sector_bytes, &d)) return error;
        uint8_t type = static_cast<uint8_t>(d[0]);
        if (d.compare(1, 5, "CD001") != 0 || type == set_end_type) break;
        if (type != primary_type) continue;
        out->block = little(d, 128, 2);
        out->root_extent = little(d, 156 + 2, 4);
        out->root_size = little(d, 156 + 10, 4);
        out->label = iso_volume_label(std::string_view(d).substr(40, 32));
        bool sized = out->block == 512 || out->block == 1024 || out->block == 2048;
        return sized ? 0 : EUCLEAN;
    }
    return EUCLEAN;
}

/* The records of the directory whose extent starts at block extent. */
int read_records(TSK_FS_INFO* fs, const Volume& v, uint32_t extent, uint32_t size, bool dots, IsoDir* out) {
    if (size > iso_dir_max_bytes) return EUCLEAN;
    std::string bytes;
    if (int error = disk_image_read(fs, int64_t{extent} * v.block, size, &bytes)) return error;
    return iso_dir_decode(bytes, v.block, dots, out) ? 0 : EUCLEAN;
}

/* The index of the entry name in dir, -1 for none. */
int64_t index_of(const IsoDir& dir, std::string_view name) {
    for (size_t i = 0; i < dir.entries.size(); ++i)
        if (ascii_upper_equal(dir.entries[i].name, name)) return static_cast<int64_t>(i);
    return -1;
}

/* A directory read, with the volume it is on. */
struct Listing {
    Volume volume;
    IsoDir dir;
};

/* From the directory *here (at block *extent, below those of above) down
 * into its sub-directory name, which must be a directory none of those
 * above is, whose "." is its own extent and ".." its parent's. */
int step_down(TSK_FS_INFO* fs, const Volume& v, std::string_view name, std::vector<uint32_t>* above,
              uint32_t* extent, IsoDir* here) {
    int64_t i = index_of(*here, name);
    if (i < 0 || !(here->entries[static_cast<size_t>(i)].attrib & directory_bit)) return ENOENT;
    above->push_back(*extent);
    *extent = here->extents[static_cast<size_t>(i)];
    uint32_t size = here->entries[static_cast<size_t>(i)].size;
    if (std::find(above->begin(), above->end(), *extent) != above->end()) return EUCLEAN;
    IsoDir below;
    if (int error = read_records(fs, v, *extent, size, true, &below)) return error;
    bool linked = iso_dir_extent(below, ".") == *extent && iso_dir_extent(below, "..") == above->back();
    if (!linked) return EUCLEAN;
    *here = std::move(below);
    return 0;
}

/* The directory dir ("X:\A\B") of drive, followed from the root. */
int walk(int drive, std::string_view dir, Listing* out) {
    TSK_FS_INFO* fs = disk_image_fs(drive);
    if (!fs) return ENOMEDIUM;
    if (int error = read_volume(fs, &out->volume)) return error;
    const Volume& v = out->volume;
    uint32_t extent = v.root_extent;
    if (int error = read_records(fs, v, extent, v.root_size, false, &out->dir)) return error;
    std::vector<uint32_t> above;
    std::string_view rest = dir.size() > 3 ? dir.substr(3) : std::string_view();
    while (!rest.empty()) {
        size_t slash = rest.find('\\');
        std::string_view name = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (int error = step_down(fs, v, name, &above, &extent, &out->dir)) return error;
    }
    return 0;
}

/* The directory walked last. */
struct Walked {
    int drive = -1;
    std::string dir;
    Listing listing;
};
Walked walked;

/* Whether drive's image is still the file opened (disk_image_check); the
 * walk kept of an image closed or opened afresh since is dropped. */
uint64_t kept_generation = 0;
int ready(int drive) {
    int error = disk_image_check(drive);
    if (error || kept_generation != disk_image_generation()) walked = Walked{};
    kept_generation = disk_image_generation();
    return error;
}

/* The listing of dir, kept for the calls that follow on the same
 * directory (a find opens it, lists it, and stats or opens its names). */
int read_dir(int drive, std::string_view dir, const Listing** out) {
    if (int error = ready(drive)) return error;
    if (walked.drive != drive || walked.dir != dir) {
        walked = Walked{};
        if (int error = walk(drive, dir, &walked.listing)) {
            walked = Walked{};
            return error;
        }
        walked.drive = drive;
        walked.dir = dir;
    }
    *out = &walked.listing;
    return 0;
}

int iso_open_dir(int drive, std::string_view dir) {
    const Listing* listing = nullptr;
    return read_dir(drive, dir, &listing);
}

int iso_list(int drive, std::string_view dir, std::vector<DriveEntry>* out) {
    const Listing* listing = nullptr;
    int error = read_dir(drive, dir, &listing);
    if (!error) *out = listing->dir.entries;
    return error;
}

int iso_stat(int drive, std::string_view dir, std::string_view name, DriveEntry* out) {
    const Listing* listing = nullptr;
    if (int error = read_dir(drive, dir, &listing)) return error;
    int64_t i = index_of(listing->dir, name);
    if (i < 0) return ENOENT;
    *out = listing->dir.entries[static_cast<size_t>(i)];
    return 0;
}

/* A file read where it lies, a window at a time: a CD's files are one
 * extent each. */
int iso_open_source(int drive, std::string_view dir, std::string_view name, FileSource* out) {
    const Listing* listing = nullptr;
    if (int error = read_dir(drive, dir, &listing)) return error;
    int64_t i = index_of(listing->dir, name);
    if (i < 0) return ENOENT;
    const DriveEntry& e = listing->dir.entries[static_cast<size_t>(i)];
    if (e.attrib & directory_bit) return EACCES;
    int64_t at = int64_t{listing->dir.extents[static_cast<size_t>(i)]} * listing->volume.block;
    return disk_image_source_bytes(drive, disk_image_fs(drive), at, e.size, out);
}

std::string iso_label(int drive) {
    if (ready(drive)) return std::string();
    TSK_FS_INFO* fs = disk_image_fs(drive);
    Volume v;
    return fs && read_volume(fs, &v) == 0 ? v.label : std::string();
}

bool iso_writable(int) {
    return false;
}

const DriveBackend iso_backend = {iso_open_dir, iso_list, iso_stat, disk_image_open_file, iso_label,
                                  iso_writable, nullptr,  nullptr,  nullptr,              iso_open_source};

}  // namespace

bool iso_image_holds(const TSK_FS_INFO* fs) {
    return fs->ftype == TSK_FS_TYPE_ISO9660;
}

const DriveBackend* iso_image_backend() {
    return &iso_backend;
}

void iso_image_forget() {
    walked = Walked{};
}
