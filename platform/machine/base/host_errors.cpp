// SPDX-License-Identifier: MIT
/* The host errno table and the media-error rule.  Host numbers never leave
 * this file: callers get the system's codes (error_codes.h), and anything
 * unlisted is ERR_UNKNOWN. */
#include "platform/machine/base/host_errors.h"

#include <cerrno>

#include "platform/error_codes.h"

namespace {

struct ErrnoRow {
    int host;
    int code;
};

constexpr ErrnoRow errno_table[] = {
    {ENOENT, ERR_NO_SUCH_FILE},        {ENOTDIR, ERR_PATH_NOT_FOUND},
    {EACCES, ERR_PERMISSION_DENIED},   {EPERM, ERR_PERMISSION_DENIED},
    {EISDIR, ERR_PERMISSION_DENIED},   {EROFS, ERR_PERMISSION_DENIED},
    {ENOMEM, ERR_NOT_ENOUGH_MEMORY},   {EMFILE, ERR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERR_TOO_MANY_OPEN_FILES}, {EEXIST, ERR_FILE_EXISTS},
    {EINVAL, ERR_INVALID_ARGUMENT},    {ENAMETOOLONG, ERR_PATH_NOT_FOUND},
    {ELOOP, ERR_PATH_NOT_FOUND},       {EXDEV, ERR_NOT_SAME_DEVICE},
    {EBADF, ERR_BAD_FILE_NUMBER},      {ENOTEMPTY, ERR_PERMISSION_DENIED},
    {EBUSY, ERR_PERMISSION_DENIED},
};

struct MediaRow {
    int host;
    unsigned read_code;
    unsigned write_code;
};

constexpr MediaRow media_table[] = {
    {EROFS, DEV_WRITE_PROTECTED, DEV_WRITE_PROTECTED},
    {ENXIO, DEV_NOT_READY, DEV_NOT_READY},
    {ENOMEDIUM, DEV_NOT_READY, DEV_NOT_READY},
    {ENODEV, DEV_NOT_READY, DEV_NOT_READY},
    {EIO, DEV_READ_FAULT, DEV_WRITE_FAULT},
    {EUCLEAN, DEV_GENERAL_FAILURE, DEV_GENERAL_FAILURE},  /* a damaged file system on a disk image */
    {EBADMSG, DEV_DATA_ERROR, DEV_DATA_ERROR},            /* a disk image's cluster chain that loops or breaks off */
    {ENODATA, DEV_SECTOR_NOT_FOUND, DEV_SECTOR_NOT_FOUND},  /* a sector past a disk image's end, or off its disk */
    {ENOSPC, DEV_WRITE_FAULT, DEV_WRITE_FAULT},
    {EDQUOT, DEV_WRITE_FAULT, DEV_WRITE_FAULT},
    {EFBIG, DEV_WRITE_FAULT, DEV_WRITE_FAULT},  /* the file size limit: a full disk for this file */
};

}  // namespace

int sys_code_for_host(int host_errno, bool missing_dir) {
    if (host_errno == ENOENT && missing_dir) return ERR_PATH_NOT_FOUND;
    for (const ErrnoRow& row : errno_table)
        if (row.host == host_errno) return row.code;
    return ERR_UNKNOWN;
}

bool host_media_error(int host_errno, HostAccess access, unsigned* device_code) {
    for (const MediaRow& row : media_table) {
        if (row.host == host_errno) {
            *device_code = access == HostAccess::write ? row.write_code : row.read_code;
            return true;
        }
    }
    return false;
}

int sys_code_without_handler(unsigned device_code, int host_errno) {
    if (device_code == DEV_NOT_READY) return ERR_NO_SUCH_DEVICE;
    if (device_code == DEV_WRITE_PROTECTED) return ERR_PERMISSION_DENIED;
    return sys_code_for_host(host_errno);
}
