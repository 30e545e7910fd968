// SPDX-License-Identifier: MIT
/* The services' two tables (services/drive_service.h): host directories'
 * entries and the back-end tables' entries, each defined beside the
 * service call it serves. */
#include "platform/machine/setup/drive_services.h"

#include "platform/machine/services/drive_service.h"

namespace {

const DriveService host_service = {host_find, host_open, host_exists, host_enter,
                                   host_cwd_gone, host_create_new, host_rename, host_remove};

const DriveService table_service = {table_find, table_open, table_exists, table_enter,
                                    table_cwd_gone, table_create_new, table_rename, table_remove};

}  // namespace

void drive_services_setup() {
    drive_services_install(&host_service, &table_service);
}
