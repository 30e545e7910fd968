// SPDX-License-Identifier: MIT
/* Internal to the platform: the long operation the program has marked
 * (sys_progress_begin .. sys_progress_end), its clock, what it has done so
 * far and whether the program's handler stopped it.  The find services and
 * the streams report their points of progress here. */
#pragma once

#include <cstddef>
#include <string_view>

/* A point of progress: the handler is called when one is due (about every
 * 100 ms).  pattern: the find pattern being read, or null for a stream.
 * True when the operation has been stopped: the service fails as an
 * aborted call does (errno 1). */
bool progress_point(const char* pattern);
/* A point of progress while a directory read is waited for (made
 * elsewhere): as progress_point, with dos_dir ("C:\DIR") as the directory
 * being read (empty: the one told last). */
bool progress_waiting(std::string_view dos_dir);
/* True while a stopped operation runs (no clock is read). */
bool progress_stopped();
/* Sub-directories the scan's mask found in one directory. */
void progress_found(size_t directories);
/* Ends the marked operation: true when it had been stopped.  The service
 * sys_progress_end (setup/machine_reset.cpp) also drops what the scan kept. */
bool progress_end();
