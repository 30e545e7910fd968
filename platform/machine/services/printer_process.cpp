// SPDX-License-Identifier: MIT
/* The printer's child processes: starting one with an exec check (a
 * command that cannot be run is known at once), watching for its end
 * without reaping it, ending it with all it started (its keeper does, see
 * job_keeper.h), and running a status
 * command of the print system for what it prints. */
#include "platform/machine/services/printer_process.h"

#include "platform/machine/base/child_setup.h"
#include "platform/machine/base/clock.h"
#include "platform/machine/services/job_keeper.h"
#include "platform/machine/state/machine_state.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr int reap_limit_ms = 2000;
constexpr size_t output_max = 65536;

}  // namespace

void pause_ms(int ms) {
    poll(nullptr, 0, ms);
}

bool kill_command(pid_t pid) {
    if (pid <= 0) return true;
    kill(pid, SIGTERM);  /* its keeper ends everything below it */
    int64_t deadline = clock_host_millis() + reap_limit_ms;
    bool killed = false;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (clock_host_millis() > deadline) return false;
        if (!killed && clock_host_millis() > deadline - reap_limit_ms / 4) {
            kill(pid, SIGKILL);  /* the keeper does not answer: it at least goes */
            killed = true;
        }
        pause_ms(5);
    }
    return true;
}

bool command_ended(pid_t pid, int* status) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    if (info.si_pid == 0) return false;
    if (status) *status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return true;
}

namespace {

/* The forked child: its own process group, gone with the program, the
 * data pipe as its input, then the keeper that runs the command. */
[[noreturn]] void start_keeper(char* const* argv, pid_t parent, bool locale_c, int data_read, int report_write,
                               int out_fd) {
    /* no handler of the program runs here; only the keeper's own
     * waits take a signal */
    child_default_signals(true);
    setpgid(0, 0);
    /* The job ends with us even when we are killed outright. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    open_file_limit_as_found();
    dup2(data_read, 0);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    dup2(null_fd, 2);
    if (locale_c) setenv("LC_ALL", "C", 1);
    job_keeper_run(argv, report_write);
}

/* Whether the keeper reported a failed exec (its errno in *exec_errno);
 * the report pipe closes without a word on a command that runs. */
bool exec_failed(int report_read, int* exec_errno) {
    ssize_t got;
    do got = read(report_read, exec_errno, sizeof *exec_errno);
    while (got < 0 && errno == EINTR);
    close(report_read);
    return got > 0;
}

void close_pipe(const int ends[2]) {
    close(ends[0]);
    close(ends[1]);
}

}  // namespace

pid_t spawn_command(const std::vector<std::string>& args, bool locale_c, int* input, int* keep_read, int out_fd) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int data[2], report[2];
    if (pipe2(data, O_CLOEXEC) != 0) return -1;
    if (pipe2(report, O_CLOEXEC) != 0) {
        close_pipe(data);
        return -1;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) start_keeper(argv.data(), parent, locale_c, data[0], report[1], out_fd);
    int e = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        close_pipe(data);
        errno = e;
        return -1;
    }
    setpgid(pid, pid);
    int exec_errno = 0;
    if (exec_failed(report[0], &exec_errno)) {
        close_pipe(data);
        waitpid(pid, nullptr, 0);
        errno = exec_errno;
        return -1;
    }
    if (keep_read) *keep_read = data[0];
    else close(data[0]);
    if (input) {
        fcntl(data[1], F_SETFL, fcntl(data[1], F_GETFL) | O_NONBLOCK);
        *input = data[1];
    } else {
        close(data[1]);
    }
    return pid;
}

bool command_output(const std::vector<std::string>& args, int limit_ms, std::string* text) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid_t pid = spawn_command(args, true, nullptr, nullptr, out[1]);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return false;
    }
    text->clear();
    int64_t deadline = clock_millis() + limit_ms;
    bool complete = false;
    while (!complete && clock_millis() < deadline && text->size() < output_max) {
        struct pollfd waiting = {out[0], POLLIN, 0};
        int ready = poll(&waiting, 1, 50);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[512];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) complete = true;
        else text->append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = -1;
    while (complete && !command_ended(pid, &status) && clock_millis() < deadline) pause_ms(5);
    if (!kill_command(pid)) { /* stuck in the kernel: SIGKILL ends it when it comes back */ }
    return complete && status == 0;
}
