// SPDX-License-Identifier: MIT
/* How the program takes the signals that end a process: every one of them
 * (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, the real-time
 * signals, ...) puts the terminal back, removes the new files not yet in
 * place, ends the print job and exits with 128 + the signal, within a
 * moment whatever the program waits on (a directory read that does not
 * return included); a crash does the same and then takes its default
 * course, as does a write to a closed pipe (`ostrel --tree | head`).  A
 * signal ignored when the program starts stays ignored; SIGXFSZ is
 * ignored, so that a write past the file size limit fails as on a full
 * disk.  For the program entry only: programs on the library keep their
 * own signals. */
#pragma once

/* Call first in main(), before any other thread is started. */
void plat_signals_start();
