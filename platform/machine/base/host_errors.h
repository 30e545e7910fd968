// SPDX-License-Identifier: MIT
/* Host errno values in the system's own terms: the one table that turns a
 * host error into the system's errno numbering, and the rule for which host
 * errors are media errors that raise the critical error (and with which
 * device error code).  Nothing here touches errno. */
#pragma once

/* What the failing call was doing; decides read fault vs write fault. */
enum class HostAccess { read, write };

/* The system's errno for a host error.  missing_dir: the path's directory
 * part was missing, so ENOENT means "path not found" (3), not "file" (2). */
int sys_code_for_host(int host_errno, bool missing_dir = false);

/* True and the device error code when the host error is a media error:
 * EROFS 0 (write protected), ENXIO/ENOMEDIUM/ENODEV 2 (drive not ready),
 * EIO 11 on a read / 10 on a write, ENOSPC 10 (a full disk is a write
 * fault: the write could not be done); on disk images EUCLEAN 12 (a
 * damaged file system), EBADMSG 4 (a data error) and ENODATA 8 (sector
 * not found). */
bool host_media_error(int host_errno, HostAccess access, unsigned* device_code);

/* The system's errno after a media error when no handler is installed:
 * drive not ready is 15 ("No such device"), write protection 5, others as
 * the host table. */
int sys_code_without_handler(unsigned device_code, int host_errno);
