// SPDX-License-Identifier: MIT
/* What a scan may leave behind in the process once it has ended: open
 * descriptors and threads still at work.  Read from /proc/self. */
#pragma once

namespace process_state {

/* Descriptors the process holds (the one that reads the list is not
 * counted twice: every call opens it alike). */
long open_descriptors();

/* Threads other than the caller that are running or in an uninterruptible
 * wait ('R' or 'D' in /proc/self/task/N/stat): a worker parked on its
 * queue sleeps ('S'). */
int busy_threads();

/* True once busy_threads() is 0, polled for at most timeout_ms (a thread
 * of the test tools may wake for a moment; a worker left reading a
 * cancelled queue does not go idle). */
bool threads_go_idle(int timeout_ms = 2000);

}  // namespace process_state
