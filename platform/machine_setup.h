// SPDX-License-Identifier: MIT
/* Setting up and shutting down the emulated machine: for the program entry
 * (demo/main.cpp, and the listing modes in demo/listing_out.cpp, which map
 * a drive of their own) and for programs built on the installed library.
 * The library and the program logic never call these; the services they
 * use are in disk.h. */
#pragma once

/* For a program's first lines, before it starts any thread (its signal
 * thread too): the table of open files made as large as the machine's
 * read-ahead will keep, once.  Grown later, while threads share it, it
 * waits for every core to pass a quiescent point, tens of milliseconds on
 * a busy machine, in the start-up of every run. */
void plat_machine_prepare();

/* Reads OSTREL_DRIVES, OSTREL_PRINTER and OSTREL_LASTDIR, the mount table
 * and the host cwd.  start_dir, when given, is the host directory to start
 * in instead of the cwd (relative to it).  Returns false with a message in
 * *why when the machine cannot be set up (a malformed OSTREL_DRIVES, a
 * start_dir that is not a readable directory). */
bool plat_machine_init(const char** why, const char* start_dir = nullptr);
/* Why sys_get_cwd fails now, with the host path ("the current directory is
 * not on any drive: /x", "the current directory has been removed: /x",
 * "cannot enter the drive root /x: Permission denied", "path too long (93
 * characters, at most 79): /y"); null when it does not fail.  Until the
 * program changes directory, the directory it started in is current
 * wherever another process moves it. */
const char* plat_cwd_failure();
/* The host directory of a mapped drive's root, or the image file of a
 * drive on a disk image; null for a letter without one (the floppy A:,
 * the phantom B:). */
const char* plat_drive_host_root(int drive);
/* Maps the host directory that is current as a substituted drive on the
 * first free letter from D: and makes it current; its number, or -1 when no
 * letter is free. */
int plat_subst_cwd();
/* While set, note(dos_dir, code, context) is called for each directory a
 * find could not read: its DOS path ("C:\DIR", "C:\") and the system's
 * error code (5 permission denied, 3 path not found, 1 after an aborted
 * critical error, ...), not for one without a match, nor when the user
 * stopped the find.  It is called from inside the find: it notes, and
 * calls no service.  Null stops it. */
using UnreadableNote = void (*)(const char* dos_dir, int code, void* context);
void plat_note_unreadable(UnreadableNote note, void* context);
/* Writes the host directory that is current into OSTREL_LASTDIR's file,
 * when that setting names one. */
void plat_machine_shutdown();
