// SPDX-License-Identifier: MIT
/* An ISO 9660 directory's records as a drive lists them, from the primary
 * volume's hierarchy:
 * - the name is the file identifier without its ";N" version and without
 *   a dot it ends in, upper case; one that is not a valid 8.3 name then
 *   (a level 2 or 3 name longer than 8.3, a character 8.3 names do not
 *   allow, a device name) gets the alias the machine gives such a host
 *   name (short_names.h: BASIS~N.EXT with the lowest N free among the
 *   directory's names), and so does a second version of a name;
 * - the attribute byte: 0x10 for a directory, read-only 0x01 on every
 *   file (a CD cannot be written), hidden 0x02 where the record's
 *   existence bit is set; never archive or system;
 * - the date and time: the recording time as the record holds it (local
 *   time where it was recorded, the GMT offset not applied), to the even
 *   second below; before 1980 as 1980-01-01 00:00, after 2107 as
 *   2107-12-31 23:59:58;
 * - the size: the record's data length.
 * Associated files (another fork of a file of the same name), records
 * whose identifier is dots alone, and every record but the last of a file
 * stored in several extents (one over 4 GB) are left out. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/dirs/drive_backend.h"

/* The most a directory's records may take; a longer one is damage. */
constexpr size_t iso_dir_max_bytes = 4u << 20;

struct IsoDir {
    std::vector<DriveEntry> entries;  /* on-disk order; "." and ".." first where kept */
    std::vector<uint32_t> extents;    /* the first logical block of each */
};

/* The records of a directory's bytes, in blocks of block bytes (a record
 * never crosses one; a zero length byte ends a block's records).  dots:
 * keep "." and ".." (every directory but the root).  False for a record
 * that does not fit where it stands (damage). */
bool iso_dir_decode(std::string_view bytes, size_t block, bool dots, IsoDir* out);

/* The logical block of the entry named name ("." and ".." too), -1 for
 * none. */
int64_t iso_dir_extent(const IsoDir& dir, std::string_view name);

/* The volume label of a volume identifier (32 bytes, blanks at the end):
 * its first 11 characters as the 11 bytes of a FAT label (NAME.EXT),
 * upper case, NUL as a blank, another control character as '_'; empty
 * for none. */
std::string iso_volume_label(std::string_view identifier);
