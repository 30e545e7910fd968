// SPDX-License-Identifier: MIT
/* What the machine keeps between calls, dropped in one order for every
 * occasion that drops it (machine_reset.cpp lists the steps). */
#pragma once

enum class ResetOccasion : unsigned {
    scan_end,   /* a marked operation ended (sys_progress_end) */
    new_drive,  /* a drive was added while the machine runs, before its mount points change */
    setup,      /* the machine is set up afresh, before its state is made */
    shutdown,   /* the machine shuts down */
};

void machine_reset(ResetOccasion occasion);
