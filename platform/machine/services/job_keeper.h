// SPDX-License-Identifier: MIT
/* Internal to the printer: the keeper of a print command.  The printer
 * forks the keeper, and the keeper runs the command below itself as a
 * child subreaper (PR_SET_CHILD_SUBREAPER), so that whatever the command
 * starts, even in a session of its own (setsid), stays below it: when the
 * command has ended, or the keeper is asked to stop (SIGTERM: the job is
 * given up, or the program is gone, through the parent-death signal),
 * every process left below it is killed and reaped.  Then the keeper
 * exits with the command's status (its exit code, or 128 + the signal
 * that ended it), so that to the printer it is the command. */
#pragma once

/* The keeper's work, in the forked child, whose input, output and errors
 * are already the command's: starts argv (found on PATH) with the
 * default signal state; writes its exec errno to report_fd (close-on-exec)
 * when it cannot be started.  Async-signal-safe; never returns. */
[[noreturn]] void job_keeper_run(char* const* argv, int report_fd);
