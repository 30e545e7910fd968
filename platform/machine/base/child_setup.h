// SPDX-License-Identifier: MIT
/* What a forked child of the machine puts right before it does its own
 * work: the signals and the descriptors it inherited.  The machine forks
 * while worker threads run, so these make only async-signal-safe calls. */
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

/* Every signal at its default action; the mask full (all_blocked) or
 * empty. */
inline void child_default_signals(bool all_blocked) {
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);
    sigset_t mask;
    if (all_blocked) sigfillset(&mask);
    else sigemptyset(&mask);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

/* Closes every descriptor from first up: in one call where the kernel has
 * close_range, else one by one up to the hard open-file limit (the soft
 * one may have been lowered since the descriptors were opened). */
inline void close_files_from(int first) {
    if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
    rlimit limit{};
    rlim_t top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY ? limit.rlim_max : 65536;
    if (top > (1 << 20)) top = 1 << 20;
    for (rlim_t fd = static_cast<rlim_t>(first); fd < top; ++fd) close(static_cast<int>(fd));
}
