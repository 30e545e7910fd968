// SPDX-License-Identifier: MIT
/* The handler of terminating and crash signals, running the platform's
 * exit hooks (see fatal_signals.h). */
#include "platform/fatal_signals.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

constexpr int TERMINATE_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int MAX_HOOKS = 8;

FatalSignalHook hooks[MAX_HOOKS];
volatile sig_atomic_t hook_count = 0;
bool installed = false;

void run_hooks() {
    for (int i = 0; i < hook_count; ++i) hooks[i]();
}

void on_terminate_signal(int sig) {
    run_hooks();
    _exit(128 + sig);
}

void on_crash_signal(int sig) {
    run_hooks();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install() {
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    for (int sig : TERMINATE_SIGNALS) sigaddset(&sa.sa_mask, sig);  // no hook runs twice over
    sa.sa_handler = on_terminate_signal;
    for (int sig : TERMINATE_SIGNALS) sigaction(sig, &sa, nullptr);
    sa.sa_handler = on_crash_signal;
    sa.sa_flags = SA_RESETHAND;
    for (int sig : CRASH_SIGNALS) sigaction(sig, &sa, nullptr);
    installed = true;
}

sigset_t terminating_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : TERMINATE_SIGNALS) sigaddset(&set, sig);
    return set;
}

}  // namespace

void fatal_signals_hook(FatalSignalHook hook) {
    if (!installed) install();
    for (int i = 0; i < hook_count; ++i)
        if (hooks[i] == hook) return;
    if (hook_count == MAX_HOOKS) return;
    hooks[hook_count] = hook;
    hook_count = hook_count + 1;
}

static_assert(sizeof(sigset_t) <= sizeof(FatalSignalsHeld::saved), "room for a signal mask");

FatalSignalsHeld::FatalSignalsHeld() {
    sigset_t set = terminating_set();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &set, &old);
    std::memcpy(saved, &old, sizeof old);
}

FatalSignalsHeld::~FatalSignalsHeld() {
    sigset_t old;
    std::memcpy(&old, saved, sizeof old);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}
