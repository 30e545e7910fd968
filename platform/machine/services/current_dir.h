// SPDX-License-Identifier: MIT
/* Each drive's current directory as set-up places it and the drive calls
 * read it: placed from a host path on the drive whose root is its longest
 * prefix, followed while it is still the one the machine started in, and
 * why it cannot be entered, as the program's messages say it. */
#pragma once

#include <string>

#include "platform/machine/base/start_dir.h"
#include "platform/machine/state/machine_state.h"

/* No current directory: the first drive from C: on is current; why is the
 * failure sys_get_cwd is named by (empty: not on any drive). */
void lose_cwd(MachineState& m, std::string why);

/* Makes host_cwd the current directory of the drive whose root is its
 * longest prefix (none: lose_cwd). */
void place_cwd(MachineState& m, const std::string& host_cwd);

/* A path as a message shows it (message_text). */
std::string shown_path(const std::string& path);

/* "cannot enter ..." for path, naming the first directory that may not be
 * searched where permission is what failed. */
std::string entry_problem(const MachineState& m, const std::string& path, int error);

/* Why the machine could not start in the directory it was to start in. */
std::string start_problem(const MachineState& m, const StartDir& start);

/* While the program has not changed it, the current directory is the one
 * the machine started in, wherever another process moves it: true when
 * the current path has just been found to name it. */
bool follow_start_dir(MachineState& m);
