// SPDX-License-Identifier: MIT
/* The two tables of drive_service.h and the choice between them. */
#include "platform/machine/services/drive_service.h"

#include "platform/machine/services/mount_follow.h"
#include "platform/machine/state/machine_state.h"

namespace {

const DriveService host_service = {host_find, host_open, host_exists, host_enter,
                                   host_cwd_gone, host_create_new, host_rename, host_remove};

const DriveService table_service = {table_find, table_open, table_exists, table_enter,
                                    table_cwd_gone, table_create_new, table_rename, table_remove};

}  // namespace

const DriveService& drive_service(int drive, bool in_scan) {
    if (!in_scan) mount_follow_check();
    return drive_backend(drive) ? table_service : host_service;
}
