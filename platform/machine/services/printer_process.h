// SPDX-License-Identifier: MIT
/* Internal to the printer: its child processes.  A print command runs
 * below a keeper (job_keeper.h) in a process group of its own, so that
 * ending it ends everything it started, even what left its group or its
 * session, and it ends with the program even when the program is killed
 * outright.  The pid the printer holds is the keeper's: to the printer it
 * is the command (it exits with the command's status). */
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

void pause_ms(int ms);

/* Starts args (found on PATH) with its input from a new pipe: the write end
 * in *input (non-blocking; closed when input is null), the read end in
 * *keep_read (closed when null), so the caller can count what the command
 * never read.  Its output goes to out_fd, or /dev/null when out_fd < 0; its
 * errors to /dev/null; locale_c runs it with LC_ALL=C.  -1 when it cannot
 * be started, errno set. */
pid_t spawn_command(const std::vector<std::string>& args, bool locale_c, int* input, int* keep_read,
                    int out_fd);

/* The command has ended (it stays a zombie until reaped, so its group id
 * cannot be taken meanwhile); *status (exit code, or 128 + signal) when it
 * has.  True as well for a command already reaped. */
bool command_ended(pid_t pid, int* status);

/* Ends the command and everything below it (its keeper is asked to, and
 * killed when it does not answer) and reaps it; false when it could not be
 * reaped within a short time (on the host's clock: a test's must not
 * hurry the keeper's own ending). */
bool kill_command(pid_t pid);

/* Runs args (found on PATH, with LC_ALL=C, its errors discarded) and
 * collects its output, up to 64 KiB, into *text; true when it ended within
 * limit_ms (on the machine's clock) with exit code 0.  A command still
 * running then is killed. */
bool command_output(const std::vector<std::string>& args, int limit_ms, std::string* text);
