// SPDX-License-Identifier: MIT
/* Where the tree log of a drive lives on the host.  A drive whose root the
 * user mapped (OSTREL_DRIVES) keeps "{{tree}}.log" in its root, as the
 * machine's own file.  The automatic drives (C: = "/" and the further
 * mounts) are the user's real file systems, whose roots the user may not
 * write: their root's log, and the new files made to replace it, live in a
 * per-user log directory instead, one file per drive root.  A log directory
 * that OSTREL_TREELOG_DIR names serves every drive.  The log directory is
 * used only when it is the user's own (log_dir.h). */
#pragma once

#include <string>
#include <string_view>

#include "platform/machine_hooks.h"
#include "platform/machine/paths/dos_path.h"
#include "platform/machine/state/machine_state.h"

/* The log directory for the machine's settings: OSTREL_TREELOG_DIR, else
 * $XDG_STATE_HOME/ostrel, else $HOME/.local/state/ostrel; empty without
 * any of them.  forced: it serves every drive. */
std::string log_place_dir(const MachineOptions& options, bool* forced);

enum class LogPlace {
    elsewhere, /* not a name kept in the log directory: the drive's root serves */
    here,      /* in the log directory: *out filled */
    failed,    /* the log directory cannot be had (*host_errno) */
    refused,   /* the log directory, or the log in it, is not the user's own */
};

/* Whether the settings keep name (an upper-case 8.3 name in the root of
 * drive) in the log directory, nothing opened: the log and the new files
 * made to replace it, on the automatic drives or, with
 * OSTREL_TREELOG_DIR, on every drive (a disk image's too, which is never
 * written). */
bool log_place_takes(int drive, std::string_view name);

/* Whether name (an upper-case 8.3 name in the root of drive) is kept in
 * the log directory.  here: out's host (the file), host_dir (the log
 * directory), exists and redirected set, and log_dir holds the directory's
 * handle when it is there.  for_new: the caller may create the file, so a
 * missing log directory is made (private to the user); a default one
 * that cannot be made leaves the log in the drive's root.  Otherwise a
 * log that belongs to another user is refused. */
LogPlace log_place_resolve(int drive, std::string_view name, bool for_new, DosTarget* out, int* host_errno);
