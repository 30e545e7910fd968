/* The new files the machine has made to replace another file by rename
 * (sys_fcreate_new) and that are not yet renamed or removed.  When a signal
 * ends the program they are removed, so a write cut short leaves nothing
 * behind.  Callers hold the terminating signals (FatalSignalsHeld) around
 * making or renaming such a file and its record here. */
#pragma once

#include <string>

/* Remembers a new file by host path; false when no slot is free. */
bool new_file_made(const std::string& host);

/* Forgets it (renamed or removed); a path not remembered is ignored. */
void new_file_gone(const std::string& host);
