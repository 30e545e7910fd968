// SPDX-License-Identifier: MIT
/* How the services reach a drive's files: one table for each kind of back
 * end.  Host directories are served by the path walk, the engine's kept
 * listings and the read-ahead; a drive whose slot names a table of its own
 * (dirs/drive_backend.h) by that table's entries.  Find, the streams, the
 * drive and directory calls and the changing calls ask drive_service for
 * the drive of their one parse and call its entry, whatever it is.
 *
 * The two tables are made and handed in by machine set-up
 * (setup/drive_services.cpp), above the files whose entries they name:
 * these files look the tables up, so a table made here would tie them
 * into one knot.
 *
 * Each entry starts from the call's parse in target->path (the rest of
 * target is the host walk's to fill) and fails as the service call does:
 * a system error code, with any critical error already raised. */
#pragma once

#include <vector>

#include "platform/disk.h"
#include "platform/machine/dirs/drive_backend.h"
#include "platform/machine/paths/dos_path.h"
#include "platform/machine/state/machine_state.h"

struct ModeFlags;  /* sys_fopen's mode, parsed (streams.cpp) */

struct DriveService {
    /* The entries a find delivers for target's pattern and mask, in order. */
    int (*find)(DosTarget& target, int mask, std::vector<DriveEntry>* out);
    /* sys_fopen: the stream, or null with errno set (saved: the caller's
     * errno, given back on success). */
    SysFile* (*open)(DosTarget& target, const ModeFlags& m, int saved);
    /* sys_file_exists: 0 when the path names something. */
    int (*exists)(DosTarget& target);
    /* sys_chdir: target's directory entered, its names in host_names and
     * dos_names. */
    int (*enter)(DosTarget& target);
    /* sys_get_cwd: whether the current drive's current directory is gone. */
    bool (*cwd_gone)(const MachineState& m, bool named);
    /* One try of sys_fcreate_new, target naming the new file: 1 when the
     * name is taken (the next is tried), 0 with *file made, -1 with errno
     * set.  cleared: whether leftovers were cleared in this call. */
    int (*create_new)(DosTarget& target, bool* cleared, SysFile** file);
    /* sys_rename and sys_remove after their parse: 0, or -1 with errno set. */
    int (*rename)(DosTarget& source, const char* to, int saved);
    int (*remove)(DosTarget& target, int saved);
};

/* The table serving drive: its slot's back end's, else host directories'.
 * Every service call on a drive asks once, after its parse, so the mount
 * table is looked at here first (mount_follow_check): a medium put in or
 * taken out since the last call is seen by this one.  A tree scan's finds
 * below a drive's root pass in_scan: the scan keeps the mounts its first
 * find saw. */
const DriveService& drive_service(int drive, bool in_scan = false);
/* The table serving path: its drive's, but host directories' for a name
 * in a back end's root that the log directory keeps (log_place.h). */
const DriveService& drive_service(const DosPath& path, bool in_scan = false);

/* The tables drive_service chooses from (machine set-up, before any call). */
void drive_services_install(const DriveService* host, const DriveService* table);

/* The entries of both tables, each beside the service call it serves. */
int host_find(DosTarget& target, int mask, std::vector<DriveEntry>* out);
int table_find(DosTarget& target, int mask, std::vector<DriveEntry>* out);
SysFile* host_open(DosTarget& target, const ModeFlags& m, int saved);
SysFile* table_open(DosTarget& target, const ModeFlags& m, int saved);
int host_exists(DosTarget& target);
int table_exists(DosTarget& target);
int host_enter(DosTarget& target);
int table_enter(DosTarget& target);
bool host_cwd_gone(const MachineState& m, bool named);
bool table_cwd_gone(const MachineState& m, bool named);
int host_create_new(DosTarget& target, bool* cleared, SysFile** file);
int table_create_new(DosTarget& target, bool* cleared, SysFile** file);
int host_rename(DosTarget& source, const char* to, int saved);
int table_rename(DosTarget& source, const char* to, int saved);
int host_remove(DosTarget& target, int saved);
int table_remove(DosTarget& target, int saved);
