// SPDX-License-Identifier: MIT
/* The choice between the two tables of drive_service.h. */
#include "platform/machine/services/drive_service.h"

#include <cstdio>
#include <cstdlib>

#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/paths/log_place.h"
#include "platform/machine/services/mount_follow.h"
#include "platform/machine/state/machine_state.h"

namespace {

const DriveService* host_table = nullptr;
const DriveService* back_end_table = nullptr;

const DriveService& installed(const DriveService* table) {
    if (!table) {
        /* A service call before set-up is the caller's fault; serving it
         * from nothing would only move the crash. */
        std::fputs("ostrel: a disk service was called before the machine was set up\n", stderr);
        std::abort();
    }
    return *table;
}

}  // namespace

void drive_services_install(const DriveService* host, const DriveService* table) {
    host_table = host;
    back_end_table = table;
}

const DriveService& drive_service(int drive, bool in_scan) {
    if (!in_scan) mount_follow_check();
    return installed(drive_backend(drive) ? back_end_table : host_table);
}

const DriveService& drive_service(const DosPath& path, bool in_scan) {
    const DriveService& table = drive_service(path.drive, in_scan);
    bool log_file = drive_backend(path.drive) && path.at_root() && !path.last.empty() &&
                    !dos_has_wildcard(path.last) && log_place_takes(path.drive, ascii_upper(path.last));
    return log_file ? installed(host_table) : table;
}
