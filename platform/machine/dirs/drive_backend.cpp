// SPDX-License-Identifier: MIT
/* Which back end serves a drive: the slot's own, kept with the drive map. */
#include "platform/machine/dirs/drive_backend.h"

#include <algorithm>

#include "platform/machine/state/machine_state.h"

const DriveBackend* drive_backend(int drive) {
    if (drive < 0 || drive >= 26) return nullptr;
    return machine_state().drives[drive].backend;
}

void drive_backend_mount(int drive, const DriveBackend* backend) {
    MachineState& m = machine_state();
    DriveSlot& slot = m.drives[drive];
    slot = DriveSlot{};
    slot.mapped = true;
    slot.backend = backend;
    m.letters = std::max(m.letters, drive + 1);
}
