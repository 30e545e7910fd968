// SPDX-License-Identifier: MIT
/* The way out on a signal that ends the program.  Each part of the
 * platform that must put something right on the way out (the terminal, a
 * half-written new file, a print job) registers a hook; the hooks run once,
 * in the order registered, on the first thread that ends the program, then
 * the process exits with 128 + the signal, or a signal raised by the code
 * itself (a crash, a write to a closed pipe) takes its default course.
 * Hooks must be async-signal-safe.
 *
 * Who takes which signal:
 *   - on their own (programs on the library), the machine handles SIGTERM,
 *     SIGHUP, SIGINT, SIGQUIT and the crash signals once a hook is
 *     registered, and leaves every other signal to the program;
 *   - the program (program_signals.h) takes every signal whose default
 *     ends a process: the asynchronous ones on a thread of their own, so
 *     that they end it whatever its other threads wait on (signal_thread.cpp).
 * The machine's own threads never take an asynchronous signal. */
#pragma once

#include <pthread.h>

using FatalSignalHook = void (*)();

/* Installs the handlers once and adds hook (a hook given twice runs once). */
void fatal_signals_hook(FatalSignalHook hook);

/* Keeps the hooks from running on the calling thread while it makes a
 * change that a hook must see whole (a new file and its record); restores
 * on destruction. */
struct FatalSignalsHeld {
    FatalSignalsHeld();
    ~FatalSignalsHeld();
    FatalSignalsHeld(const FatalSignalsHeld&) = delete;
    FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;
    unsigned char saved[128];  /* the previous signal mask (a sigset_t) */
};

/* Blocks every signal but the faults of the thread's own code (SIGSEGV,
 * SIGBUS, ...) on the calling thread while alive: a thread started
 * meanwhile inherits that mask and so never takes a signal meant for the
 * process. */
struct AsyncSignalsBlocked {
    AsyncSignalsBlocked();
    ~AsyncSignalsBlocked();
    AsyncSignalsBlocked(const AsyncSignalsBlocked&) = delete;
    AsyncSignalsBlocked& operator=(const AsyncSignalsBlocked&) = delete;
    unsigned char saved[128];
};

/* For signal_thread.cpp: the handlers of the program's own thread (crash
 * signals, SIGPIPE unless ignored on entry, SIGXFSZ ignored, and the
 * signal that hands an ending over to it); the library's handlers are
 * then never installed. */
void fatal_signals_program_handlers(bool pipe_ignored);
/* Hands the ending by sig over to thread (the program's own). */
void fatal_signals_forward(pthread_t thread, int sig);
/* Runs the hooks unless another thread is at it (then waits to be ended
 * with the process), and exits with 128 + sig. */
[[noreturn]] void fatal_signals_end(int sig);
