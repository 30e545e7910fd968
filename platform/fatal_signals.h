// SPDX-License-Identifier: MIT
/* One handler for the signals that end the program (SIGTERM, SIGHUP,
 * SIGINT, SIGQUIT) and for crash signals.  Each part of the platform that
 * must put something right on the way out (the terminal, a half-written
 * new file, a print job) registers a hook; the handler runs every hook in
 * the order registered, then ends the process (128 + signal) or lets the
 * crash signal take its default course.  Hooks must be async-signal-safe. */
#pragma once

using FatalSignalHook = void (*)();

/* Installs the handlers once and adds hook (a hook given twice runs once). */
void fatal_signals_hook(FatalSignalHook hook);

/* Blocks the terminating signals while a caller makes a change that a hook
 * must see whole (a new file and its record); restores on destruction. */
struct FatalSignalsHeld {
    FatalSignalsHeld();
    ~FatalSignalsHeld();
    FatalSignalsHeld(const FatalSignalsHeld&) = delete;
    FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;
    unsigned char saved[128];  /* the previous signal mask (a sigset_t) */
};
