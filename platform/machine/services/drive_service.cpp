// SPDX-License-Identifier: MIT
/* The two tables of drive_service.h and the choice between them. */
#include "platform/machine/services/drive_service.h"

#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/paths/log_place.h"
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

const DriveService& drive_service(const DosPath& path, bool in_scan) {
    const DriveService& table = drive_service(path.drive, in_scan);
    bool log_file = drive_backend(path.drive) && path.at_root() && !path.last.empty() &&
                    !dos_has_wildcard(path.last) && log_place_takes(path.drive, ascii_upper(path.last));
    return log_file ? host_service : table;
}
