// SPDX-License-Identifier: MIT
/* The machine's version and device queries: the device attribute word of
 * a drive, the CD-ROM extension, the equipment word's floppy field.  The
 * floppy letters A: and B: answer as local drives; a letter without a drive
 * fails the attribute query with 15.  A disk image on A: or B: is a floppy
 * in its drive: the field then counts the drives A: and B: that are there
 * (an image on A: alone leaves B: the phantom of A:). */
#include <cerrno>

#include "platform/error_codes.h"
#include "platform/machine_hooks.h"
#include "platform/machine/state/machine_state.h"

namespace {

struct KindFlags {
    DriveKind kind;
    uint16_t flags;
};
/* CD-ROM drives are redirected drives, so they carry the remote bit. */
constexpr KindFlags kind_flags[] = {
    {DriveKind::local, 0x0040}, {DriveKind::remote, 0x1000}, {DriveKind::shared, 0x0240},
    {DriveKind::subst, 0x8040}, {DriveKind::cdrom, 0x1000},
};

}  // namespace

SysVersion sys_version() {
    const MachineOptions& o = machine_state().options;
    return {o.version_major, o.version_minor};
}

int sys_drive_remote_flags(int drive, uint16_t* flags) {
    MachineState& m = machine_state();
    int index = drive - 1;
    if (index < 0 || index >= m.letters || !drive_exists(index) || !flags) {
        errno = ERR_NO_SUCH_DEVICE;
        return 0;
    }
    const DriveSlot& slot = m.drives[index];
    *flags = 0x0040;
    if (slot.mapped)
        for (const KindFlags& k : kind_flags)
            if (k.kind == slot.kind) *flags = k.flags;
    return 1;
}

CdPresence sys_cd_present() {
    MachineState& m = machine_state();
    if (!m.options.cd_extension) return {0, 0};
    uint16_t count = 0;
    for (const DriveSlot& slot : m.drives)
        if (slot.mapped && slot.kind == DriveKind::cdrom) ++count;
    return {count, 0x0215};
}

int sys_cd_drive_check(int drive) {
    MachineState& m = machine_state();
    if (!m.options.cd_extension || drive < 0 || drive >= 26) return 0;
    const DriveSlot& slot = m.drives[drive];
    return slot.mapped && slot.kind == DriveKind::cdrom ? 1 : 0;
}

int sys_floppy_count() {
    const MachineState& m = machine_state();
    if (m.drives[0].backend || m.drives[1].backend) return m.drives[1].mapped ? 1 : 0;
    return m.options.floppy_field;
}
