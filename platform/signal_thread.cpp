// SPDX-License-Identifier: MIT
/* The program's signal thread (see program_signals.h).  The asynchronous
 * signals that end a process are blocked on every thread from start-up
 * (the machine's threads inherit the mask) and taken here with
 * sigwaitinfo.  The ending is handed to the program's own thread first, so
 * that the hooks run there, between its changes, as a handler would run
 * them; when that thread cannot take it within FALLBACK_MS (it waits in
 * the kernel, on a file system that does not answer, where no handler
 * runs), this thread runs the hooks itself.  Leaving the process then lets
 * the kernel end that wait too wherever it can (a read not yet taken up by
 * the file system, a wait that a kill interrupts). */
#include "platform/program_signals.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/fatal_signals.h"

namespace {

constexpr int ASYNC_TERMINATE[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGTERM,
                                   SIGSTKFLT, SIGXCPU, SIGIO,   SIGVTALRM, SIGPROF, SIGPWR};
constexpr long FALLBACK_MS = 200;

struct SignalThread {
    sigset_t waited;
    pthread_t program;  /* the thread that started it: the program's own */
};

SignalThread signal_thread;

bool ignored_on_entry(int sig) {
    struct sigaction old{};
    return sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN;
}

/* Every asynchronous signal whose default ends the process, but those the
 * program was started with ignored. */
sigset_t waited_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ASYNC_TERMINATE)
        if (!ignored_on_entry(sig)) sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        if (!ignored_on_entry(sig)) sigaddset(&set, sig);
    return set;
}

void pause_ms(long ms) {
    timespec left = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void* take_signals(void*) {
    pthread_setname_np(pthread_self(), "ostrel-signals");  /* as ps and top show it */
    for (;;) {
        int sig = sigwaitinfo(&signal_thread.waited, nullptr);
        if (sig <= 0) continue;
        fatal_signals_forward(signal_thread.program, sig);
        pause_ms(FALLBACK_MS);
        fatal_signals_end(sig);
    }
}

/* Without a thread of their own the signals get handlers after all. */
void handle_on_any_thread(const sigset_t& set) {
    struct sigaction sa{};
    sa.sa_handler = fatal_signals_end;
    sigfillset(&sa.sa_mask);
    for (int sig = 1; sig <= SIGRTMAX; ++sig)
        if (sigismember(&set, sig) == 1) sigaction(sig, &sa, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void plat_signals_start() {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;
    signal_thread.waited = waited_signals();
    signal_thread.program = pthread_self();
    pthread_sigmask(SIG_BLOCK, &signal_thread.waited, nullptr);
    fatal_signals_program_handlers(ignored_on_entry(SIGPIPE));
    bool made = false;
    {
        AsyncSignalsBlocked quiet;  /* the thread takes only what it waits for */
        pthread_t thread;
        made = pthread_create(&thread, nullptr, take_signals, nullptr) == 0;
        if (made) pthread_detach(thread);
    }
    if (!made) handle_on_any_thread(signal_thread.waited);
}
