// SPDX-License-Identifier: MIT
/* A reader process: a forked child of the machine that reads the
 * directories it is sent, open, over a socket, one at a time, and sends
 * back their entries (every type readdir left unknown settled by a status
 * call) and the directory's status after the read.
 *
 * A process rather than a thread: a read of a FUSE file system that stopped
 * answering cannot be interrupted once the file system has it, not even by
 * SIGKILL, and a thread stuck in one keeps the whole process from ending;
 * a child stuck so only keeps itself.  It shares nothing else with the
 * machine: it closes every other descriptor at once (a copy of a pipe's
 * end or of the terminal would keep them open), puts every signal back to
 * its default (the machine's handlers remove files and end print jobs) and
 * uses no memory but what it had at the fork.  It ends when its socket is
 * closed: at once while it waits, else when the read it is in returns. */
#pragma once

#include <sys/types.h>

#include "platform/machine/dirs/dir_listing.h"
#include "platform/machine/dirs/slow_reads.h"

struct ReaderProcess {
    pid_t pid = -1;
    int sock = -1;  /* the machine's end */
};

/* Forks one; false with errno when it cannot be. */
bool reader_start(ReaderProcess* out);

/* Sends the read of the directory open on fd (the reader reads that same
 * open directory; the caller reads it no more); hold_fd: a descriptor the
 * reader reads to its end first (tests), -1 for none.  False when the
 * reader is gone. */
bool reader_send(const ReaderProcess& reader, int fd, int hold_fd);

/* Takes in, without waiting, what the reader has sent of the read under
 * way into *out; *done once the read's end has come.  False when the
 * reader is gone (it ended, or its socket broke). */
bool reader_take(const ReaderProcess& reader, SlowRead* out, bool* done);

/* Closes the machine's end; the reader then ends on its own. */
void reader_close(ReaderProcess* reader);
