// SPDX-License-Identifier: MIT
/* Another user of the machine for tests (see co_user.h). */
#include "tests/support/co_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace co_user {

bool available() {
    return geteuid() == 0;
}

int run(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
            setresuid(NOBODY, NOBODY, NOBODY) != 0)
            _exit(99);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 99;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace co_user
