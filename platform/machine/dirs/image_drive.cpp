// SPDX-License-Identifier: MIT
/* Which back end serves an image drive, and the drive slot it fills. */
#include "platform/machine/dirs/image_drive.h"

#include <tsk/libtsk.h>

#include "platform/machine/dirs/drive_backend.h"
#include "platform/machine/dirs/fat_image.h"
#include "platform/machine/dirs/iso_image.h"
#include "platform/machine/state/machine_state.h"

namespace {

// Mounting relies on this pair of tests: a file system accepted here that is not ISO 9660 is given
// the FAT back end.
bool takes(const TSK_FS_INFO* fs) {
    return fat_image_holds(fs) || iso_image_holds(fs);
}

constexpr unsigned served_types[] = {TSK_FS_TYPE_FAT_DETECT, TSK_FS_TYPE_ISO9660_DETECT};
constexpr DiskImageServes served{served_types, takes};

/* What the back ends kept of an image's directories goes with it. */
void close_drive(int drive) {
    // The ISO side keeps one listing for all drives, so closing any drive drops it; another
    // drive's next call just walks its directory again.
    fat_image_forget();
    iso_image_forget();
    disk_image_close(drive);
}

}  // namespace

DiskImageProbe image_drive_mount(int drive, const std::string& path, int partition) {
    close_drive(drive);
    DiskImageProbe probe = disk_image_open(drive, path, partition, served);
    if (!probe.ok) return probe;
    bool cd = iso_image_holds(disk_image_fs(drive));
    // An ISO 9660 image is never reported as a floppy, whatever the probe found.
    probe.floppy = probe.floppy && !cd;
    drive_backend_mount(drive, cd ? iso_image_backend() : fat_image_backend());
    DriveSlot& slot = machine_state().drives[drive];
    slot.kind = cd ? DriveKind::cdrom : DriveKind::local;
    // Partition 2 of "a.img" is recorded as "a.img#2", partition 0 as plain "a.img".
    slot.source = partition ? path + "#" + std::to_string(partition) : path;
    return probe;
}

void image_drive_unmount(int drive) {
    close_drive(drive);
    machine_state().drives[drive] = DriveSlot{};
}

void image_drives_close() {
    // Closes images only; unlike an unmount, the drive slots keep their contents.
    for (int drive = 0; drive < 26; ++drive) close_drive(drive);
}
