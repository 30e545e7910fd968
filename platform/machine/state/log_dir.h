// SPDX-License-Identifier: MIT
/* The tree-log directory as the machine uses it: opened once per resolved
 * path, never through a link in its last component, and used only when it
 * is the user's own (owned by the effective user, writable by nobody
 * else).  Every call on a log in it goes through that handle.  A directory
 * that fails the check is refused, and the reason kept for the message
 * line (sys_refusal_text). */
#pragma once

#include <string>

#include "platform/machine/base/host_fd.h"

enum class LogDirState {
    ok,       /* open and the user's own */
    missing,  /* not there */
    failed,   /* cannot be opened (host_errno) */
    refused,  /* there, but not the user's own (why) */
};

enum class Refusal {
    none,
    link,            /* a symbolic link */
    not_directory,   /* something else than a directory */
    not_owned,       /* owned by another user */
    open_to_others,  /* group or others may write it */
    log_not_owned,   /* the directory is fine, the log in it another user's */
};

struct LogDirCheck {
    LogDirState state = LogDirState::missing;
    Refusal why = Refusal::none;
    int host_errno = 0;
};

/* Opens and checks dir, the handle in *out when ok.  make_private (the
 * default places, which the machine makes itself): a directory of the
 * user's that group or others may read or write is made 0700 first;
 * without it (a directory the user named) its mode is left as it is and
 * it is refused when group or others may write it. */
LogDirCheck log_dir_open(const std::string& dir, bool make_private, HostFd* out);

/* mkdir -p of dir, each level made 0700; the last level is only made,
 * never looked through, so a link there is left for log_dir_open to
 * refuse.  False when it could not be made. */
bool log_dir_make(const std::string& dir);

/* The reason of the last refusal, for sys_refusal_text; clear: the last
 * path resolved was not refused. */
void log_refusal_note(Refusal why, const std::string& dir);
void log_refusal_clear();
