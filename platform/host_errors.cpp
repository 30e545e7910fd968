/* The host errno table and the media-error rule.  Host numbers never leave
 * this file: callers get the system's codes (2 file not found, 3 path not
 * found, 5 permission denied, ...), and anything unlisted is 14. */
#include "platform/host_errors.h"

#include <cerrno>

namespace {

struct ErrnoRow {
    int host;
    int code;
};

constexpr ErrnoRow errno_table[] = {
    {ENOENT, 2},  {ENOTDIR, 3}, {EACCES, 5},       {EPERM, 5},  {EISDIR, 5}, {EROFS, 5},
    {ENOMEM, 8},  {EMFILE, 4},  {ENFILE, 4},       {EEXIST, 35}, {EINVAL, 19},
    {ENAMETOOLONG, 3}, {ELOOP, 3}, {EXDEV, 17},    {EBADF, 6},  {ENOTEMPTY, 5},
    {EBUSY, 5},
};

struct MediaRow {
    int host;
    unsigned read_code;
    unsigned write_code;
};

constexpr MediaRow media_table[] = {
    {EROFS, 0, 0},      {ENXIO, 2, 2},  {ENOMEDIUM, 2, 2}, {ENODEV, 2, 2},
    {EIO, 11, 10},      {ENOSPC, 10, 10}, {EDQUOT, 10, 10},
};

}  // namespace

int sys_code_for_host(int host_errno, bool missing_dir) {
    if (host_errno == ENOENT && missing_dir) return 3;
    for (const ErrnoRow& row : errno_table)
        if (row.host == host_errno) return row.code;
    return 14;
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
    if (device_code == 2) return 15;
    if (device_code == 0) return 5;
    return sys_code_for_host(host_errno);
}
