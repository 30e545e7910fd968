/* The printer: the setting is a file path (opened for append at the first
 * byte, every write at once) or "|command" (run with /bin/sh -c; its
 * output goes to /dev/null so it cannot disturb the screen).  Writes never
 * block for long: the pipe is non-blocking and each wait for room is a poll
 * of a few seconds.  A form feed ends a command's job; a job that failed is
 * killed.  Faults raise the printer critical error (non-disk status). */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/critical.h"
#include "platform/disk.h"
#include "platform/printer.h"

namespace {

constexpr int write_timeout_ms = 3000;
constexpr int reap_wait_ms = 2000;
constexpr unsigned code_not_ready = 2;
constexpr unsigned code_write_fault = 10;
constexpr unsigned code_out_of_paper = 9;
constexpr int no_handler_code = 2;  /* "No such file/path/printer" */

struct PrinterState {
    std::string setting;
    int ready_override = -1;
    int fd = -1;          /* the open file or the pipe to the job */
    pid_t job = -1;       /* the running command, if any */
    std::vector<pid_t> unreaped;
};

PrinterState& printer() {
    static PrinterState p;
    return p;
}

bool is_command(const std::string& setting) {
    return !setting.empty() && setting[0] == '|';
}

void reap_finished() {
    std::vector<pid_t>& list = printer().unreaped;
    for (size_t i = 0; i < list.size();) {
        if (waitpid(list[i], nullptr, WNOHANG) != 0) list.erase(list.begin() + static_cast<long>(i));
        else ++i;
    }
}

/* Closes the job's input and waits a little for it; a job still running
 * is reaped later.  kill: the job failed and is stopped. */
void end_job(bool kill_it) {
    PrinterState& p = printer();
    if (p.fd >= 0) close(p.fd);
    p.fd = -1;
    if (p.job > 0) {
        if (kill_it) kill(-p.job, SIGKILL);
        int waited = 0;
        while (waitpid(p.job, nullptr, WNOHANG) == 0) {
            if (waited >= (kill_it ? 10 * reap_wait_ms : reap_wait_ms)) {
                p.unreaped.push_back(p.job);
                break;
            }
            usleep(10000);
            waited += 10;
        }
    }
    p.job = -1;
    reap_finished();
}

bool start_job() {
    PrinterState& p = printer();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        dup2(fds[0], 0);
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        execl("/bin/sh", "sh", "-c", p.setting.c_str() + 1, static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    close(fds[0]);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    p.fd = fds[1];
    p.job = pid;
    return true;
}

bool open_file() {
    PrinterState& p = printer();
    signal(SIGPIPE, SIG_IGN);
    p.fd = open(p.setting.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    return p.fd >= 0;
}

/* Writes all bytes, waiting for room at most write_timeout_ms each time;
 * 0 or the host errno (ETIMEDOUT for a reader that stopped reading). */
int write_all(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return errno;
        struct pollfd waiting = {fd, POLLOUT, 0};
        int ready = poll(&waiting, 1, write_timeout_ms);
        if (ready == 0) return ETIMEDOUT;
        if (ready < 0 && errno != EINTR) return errno;
        if (ready > 0 && (waiting.revents & (POLLERR | POLLHUP)) && !(waiting.revents & POLLOUT)) return EPIPE;
    }
    return 0;
}

int fault(unsigned device_code) {
    return critical_printer(device_code, no_handler_code);
}

}  // namespace

std::string printer_default_setting() {
    FILE* pipe = popen("lpstat -d 2>/dev/null", "r");
    if (!pipe) return {};
    char line[512];
    bool named = false;
    while (std::fgets(line, sizeof line, pipe))
        if (std::strstr(line, "system default destination:")) named = true;
    pclose(pipe);
    return named ? "|lp -s" : "";
}

void printer_setup(const std::string& setting) {
    end_job(false);
    printer().setting = setting;
    printer().ready_override = -1;
}

void printer_shutdown() {
    end_job(false);
}

int printer_write(const char* data, size_t size) {
    unsigned device_code = 0;
    int drive = 0;
    if (fault_due(FaultSite::printer, &device_code, &drive)) return fault(device_code);
    PrinterState& p = printer();
    if (p.setting.empty()) return fault(code_not_ready);
    reap_finished();
    bool command = is_command(p.setting);
    size_t done = 0;
    while (done < size) {
        if (p.fd < 0 && !(command ? start_job() : open_file())) return fault(code_not_ready);
        size_t end = size;
        if (command) {
            const void* ff = std::memchr(data + done, 12, size - done);
            if (ff) end = static_cast<size_t>(static_cast<const char*>(ff) - data) + 1;
        }
        int host_errno = write_all(p.fd, data + done, end - done);
        if (host_errno != 0) {
            end_job(true);
            return fault(host_errno == ENOSPC || host_errno == EDQUOT ? code_out_of_paper : code_write_fault);
        }
        done = end;
        if (command && data[end - 1] == 12) end_job(false);
    }
    return 0;
}

uint8_t sys_printer_status() {
    const PrinterState& p = printer();
    bool ready = p.ready_override >= 0 ? p.ready_override != 0 : !p.setting.empty();
    return ready ? 0x90 : 0x08;
}

void plat_set_printer_ready(int ready) {
    printer().ready_override = ready < 0 ? -1 : (ready ? 1 : 0);
}
