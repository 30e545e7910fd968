// SPDX-License-Identifier: MIT
/* The host directory the machine starts in.  It is entered once through a
 * handle, and its path is read back from the kernel until a look-up of
 * that path finds the same directory: another process that renames a
 * directory above it meanwhile changes the path read, never which
 * directory the machine is in (current_dir.h then places it on a drive). */
#pragma once

#include <string>

struct StartDir {
    std::string path;      /* its host path (for a failure: the best one known, maybe empty) */
    int error = 0;         /* host errno when it could not be entered or its path not used */
    bool removed = false;  /* the process's own cwd has been removed */
};

/* Makes dir (empty: the process's cwd) the process cwd and reads its path. */
StartDir enter_start_dir(const std::string& dir);

/* The first directory of an absolute path, from "/" down, that the process
 * may not search; empty when it may search every one. */
std::string first_closed_dir(const std::string& path);
