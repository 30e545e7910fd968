// SPDX-License-Identifier: MIT
/* Internal to the printer: the print system's queues, through its status
 * commands (lpstat, lpoptions) run with a time limit.  A queue that cannot
 * be asked counts as missing. */
#pragma once

#include <string>

/* The default destination `lpstat -d` names, or "" (none, or lpstat
 * missing, failing or not answering within limit_ms).  The name is checked
 * to be one word that cannot pass for an option. */
std::string find_default_queue(int limit_ms);

/* The queue takes jobs now: `lpoptions -p` answers within limit_ms that it
 * is not stopped (disabled, or stopped by the print system when its device
 * failed), accepts jobs, and has no state reason that says its device is
 * off line or in error.  A job sent otherwise would only wait. */
bool queue_takes_jobs(const std::string& queue, int limit_ms);
