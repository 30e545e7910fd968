/* Where the tree log of a drive lives on the host.  A drive whose root the
 * user mapped (OSTREL_DRIVES) keeps "{{tree}}.log" in its root, as the
 * machine's own file.  The automatic drives (C: = "/" and the further
 * mounts) are the user's real file systems, whose roots the user may not
 * write: their root's log, and the new files made to replace it, live in a
 * per-user log directory instead, one file per drive root.  A log directory
 * that OSTREL_TREELOG_DIR names serves every drive. */
#pragma once

#include <string>
#include <string_view>

#include "platform/machine_hooks.h"
#include "platform/machine/machine_state.h"

/* The log directory for the machine's settings: OSTREL_TREELOG_DIR, else
 * $XDG_STATE_HOME/ostrel, else $HOME/.local/state/ostrel; empty without
 * any of them.  forced: it serves every drive. */
std::string log_place_dir(const MachineOptions& options, bool* forced);

/* True when name (an upper-case 8.3 name in the root of drive) is kept in
 * the log directory: its host path in *host.  for_new: the caller may
 * create the file, so a missing default log directory is made (private to
 * the user); a default one that cannot be made leaves the log in the
 * drive's root. */
bool log_place_host(int drive, std::string_view name, bool for_new, std::string* host);

/* The name of the n-th new file the machine may make to replace a file
 * ("{{" and six letters or digits, extension "$$$"): a valid 8.3 name. */
bool log_place_new_name(std::string_view name);
