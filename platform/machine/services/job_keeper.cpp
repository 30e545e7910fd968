// SPDX-License-Identifier: MIT
/* The keeper of a print command (see job_keeper.h).  It runs in a child
 * forked from a program with threads, so it makes only async-signal-safe
 * calls.  The processes below it are found in /proc (its children; each
 * one's end hands its own children down to the keeper). */
#include "platform/machine/services/job_keeper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/machine/base/child_setup.h"
#include "platform/machine/base/clock.h"

namespace {

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr long long END_LIMIT_MS = 1000;  /* for what is left below to be gone */

sigset_t waited_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    for (int sig : STOP_SIGNALS) sigaddset(&set, sig);
    return set;
}

/* Only the files the command gets: its input, output and errors, and the
 * report of its exec (nothing of the program's stays open here, so that
 * a pipe the program closes ends for the command). */
void close_other_files(int report_fd) {
    unsigned report = static_cast<unsigned>(report_fd);
    if (report > 3 && close_range(3, report - 1, 0) != 0) {
        for (int fd = 3; fd < report_fd; ++fd) close(fd);
    }
    close_files_from(report_fd + 1);
}

void report(int fd, int error) {
    if (write(fd, &error, sizeof error) < 0) { /* the printer then sees the command end at once */ }
}

pid_t start_command(char* const* argv, int report_fd) {
    pid_t keeper = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);  /* the keeper gone, so is the command */
        if (getppid() != keeper) _exit(127);
        child_default_signals(false);
        execvp(argv[0], argv);
        report(report_fd, errno);
        _exit(127);
    }
    if (pid < 0) report(report_fd, errno);
    else setpgid(pid, pid);
    return pid;
}

int exit_code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* The command's status once it has ended, or 128 + a stop signal. */
int wait_for(pid_t command) {
    sigset_t waited = waited_signals();
    for (;;) {
        int status = 0;
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
            if (pid == command) return exit_code(status);
        int sig = sigwaitinfo(&waited, nullptr);
        if (sig > 0 && sig != SIGCHLD) return 128 + sig;
    }
}

/* Kills each child /proc lists; false when it cannot be read. */
bool kill_children() {
    int fd = open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[4096];
    ssize_t n = read(fd, text, sizeof text);
    close(fd);
    long pid = 0;
    for (ssize_t i = 0; i <= n; ++i) {
        char c = i < n ? text[i] : ' ';
        if (c >= '0' && c <= '9') {
            pid = pid * 10 + (c - '0');
        } else if (pid > 0) {
            kill(static_cast<pid_t>(pid), SIGKILL);
            pid = 0;
        }
    }
    return n >= 0;
}

/* Everything left below the keeper: the command's process group at once,
 * then each child, and each process handed down as they go, until none
 * is left or the limit has passed. */
void end_descendants(pid_t command) {
    if (command > 0) kill(-command, SIGKILL);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    int64_t deadline = clock_host_millis() + END_LIMIT_MS;
    for (;;) {
        pid_t pid;
        while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        if (pid < 0 || clock_host_millis() > deadline) return;  /* none left (ECHILD), or given up */
        kill_children();
        timespec step = {0, 10 * 1000 * 1000};
        sigtimedwait(&child, nullptr, &step);
    }
}

}  // namespace

void job_keeper_run(char* const* argv, int report_fd) {
    close_other_files(report_fd);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t command = start_command(argv, report_fd);
    close(report_fd);
    close(STDIN_FILENO);   /* the command's pipes are the command's alone */
    close(STDOUT_FILENO);
    int code = command < 0 ? 127 : wait_for(command);
    end_descendants(command);
    _exit(code);
}
