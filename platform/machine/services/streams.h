// SPDX-License-Identifier: MIT
/* What the stream services (streams.cpp) lend the services that make new
 * files and replace files with them (new_file_services.cpp). */
#pragma once

#include "platform/disk.h"
#include "platform/machine/base/host_errors.h"

/* A host failure of a call on a path of drive: the critical error for a
 * media error, the system's code in errno. */
void stream_path_failure(int drive, int host_errno, HostAccess access);

/* True (errno set) when this stream call is the one a test made fail. */
bool stream_injected(bool write);

/* A stream for writing on an open fd of drive. */
SysFile* stream_for_writing(int fd, int drive);
