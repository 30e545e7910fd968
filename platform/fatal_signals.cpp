// SPDX-License-Identifier: MIT
/* The handlers of the signals that end the program and the hooks they run
 * (see fatal_signals.h).  The first thread to end the program claims the
 * hooks, so they run once even when a signal thread, a crash and the
 * program's own thread meet. */
#include "platform/fatal_signals.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int LIBRARY_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
/* Its default is to be ignored, so one sent by anyone else changes nothing. */
constexpr int FORWARD_SIGNAL = SIGURG;
constexpr int MAX_HOOKS = 8;

FatalSignalHook hooks[MAX_HOOKS];
std::atomic<int> hook_count{0};
std::atomic<bool> installed{false};
std::atomic<long> ending_thread{0};  /* the thread that runs the hooks; 0 = none yet */
volatile sig_atomic_t forwarded_signal = 0;

enum class Claim { first, again, taken };

Claim claim() {
    long self = syscall(SYS_gettid);
    long none = 0;
    if (ending_thread.compare_exchange_strong(none, self)) return Claim::first;
    return none == self ? Claim::again : Claim::taken;
}

/* Another thread runs the hooks and then ends the process. */
[[noreturn]] void wait_for_the_end() {
    for (;;) pause();
}

void run_hooks_once() {
    Claim c = claim();
    if (c == Claim::taken) wait_for_the_end();
    if (c == Claim::again) return;
    int count = hook_count.load();
    for (int i = 0; i < count; ++i) hooks[i]();
}

sigset_t set_of(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : signals) sigaddset(&set, sig);
    return set;
}

/* The signals held while a hook's data changes, and while a hook runs. */
sigset_t ending_set() {
    sigset_t set = set_of({SIGPIPE, FORWARD_SIGNAL});
    for (int sig : LIBRARY_SIGNALS) sigaddset(&set, sig);
    return set;
}

void on_terminate_signal(int sig) {
    fatal_signals_end(sig);
}

/* A crash, or a write to a closed pipe: the hooks, then the signal's own
 * default (raised again, it is taken once this handler returns). */
void on_default_signal(int sig) {
    run_hooks_once();
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_forwarded(int) {
    int sig = forwarded_signal;
    if (sig != 0) fatal_signals_end(sig);
}

void set_handler(int sig, void (*handler)(int), int flags) {
    struct sigaction sa{};
    sa.sa_mask = ending_set();
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

void install_crash_handlers() {
    for (int sig : CRASH_SIGNALS) set_handler(sig, on_default_signal, SA_RESETHAND);
}

void install() {
    if (installed.exchange(true)) return;
    for (int sig : LIBRARY_SIGNALS) set_handler(sig, on_terminate_signal, 0);
    install_crash_handlers();
}

void save_mask(unsigned char* saved, const sigset_t& mask) {
    std::memcpy(saved, &mask, sizeof mask);
}

void restore_mask(const unsigned char* saved) {
    sigset_t mask;
    std::memcpy(&mask, saved, sizeof mask);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

}  // namespace

void fatal_signals_hook(FatalSignalHook hook) {
    install();
    int count = hook_count.load();
    for (int i = 0; i < count; ++i)
        if (hooks[i] == hook) return;
    if (count == MAX_HOOKS) return;
    hooks[count] = hook;
    hook_count.store(count + 1);
}

void fatal_signals_end(int sig) {
    run_hooks_once();
    _exit(128 + sig);
}

void fatal_signals_program_handlers(bool pipe_ignored) {
    installed = true;
    install_crash_handlers();
    if (!pipe_ignored) set_handler(SIGPIPE, on_default_signal, 0);
    set_handler(FORWARD_SIGNAL, on_forwarded, SA_RESTART);
    /* A write past the file size limit then fails (EFBIG) as a full disk
     * does, and its caller cleans up. */
    signal(SIGXFSZ, SIG_IGN);
}

void fatal_signals_forward(pthread_t thread, int sig) {
    forwarded_signal = sig;
    pthread_kill(thread, FORWARD_SIGNAL);
}

static_assert(sizeof(sigset_t) <= sizeof(FatalSignalsHeld::saved), "room for a signal mask");

FatalSignalsHeld::FatalSignalsHeld() {
    sigset_t set = ending_set(), old;
    pthread_sigmask(SIG_BLOCK, &set, &old);
    save_mask(saved, old);
}

FatalSignalsHeld::~FatalSignalsHeld() {
    restore_mask(saved);
}

AsyncSignalsBlocked::AsyncSignalsBlocked() {
    sigset_t set, old;
    sigfillset(&set);
    for (int sig : FAULT_SIGNALS) sigdelset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    save_mask(saved, old);
}

AsyncSignalsBlocked::~AsyncSignalsBlocked() {
    restore_mask(saved);
}
