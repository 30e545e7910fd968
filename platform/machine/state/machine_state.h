// SPDX-License-Identifier: MIT
/* The state of the emulated machine, shared by the platform's disk files
 * only: the drive slots (host root, kind, per-drive current directory), the
 * current drive, the options and the settings read once at start-up.
 * Invariants: current < 26; a slot's cwd lists host names below its root
 * and cwd_dos their 8.3 names, element for element. */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/disk.h"
#include "platform/machine_hooks.h"

/* The longest DOS path the machine takes: what the library's own longest
 * buffer, the tree scan's 160-byte pattern, can hold.  A shorter limit here
 * would cut deep trees short where the library could still go on. */
constexpr size_t max_dos_path = 159;

enum class DriveKind : uint8_t { local, cdrom, remote, shared, subst };

struct DriveBackend;  /* dirs/drive_backend.h */

struct DriveSlot {
    bool mapped = false;
    bool automatic = false;            /* from the mount table, not from OSTREL_DRIVES */
    bool removable = false;            /* automatic, at a place of removable media: it follows the mount table */
    bool absent = false;               /* removable, and nothing is mounted at its root now: not ready */
    DriveKind kind = DriveKind::local;
    bool reads_may_hang = false;       /* a remote drive, or its root on FUSE or a network file system */
    std::string root;                  /* host root, no trailing '/' except "/" */
    std::vector<std::string> cwd;      /* host names below root */
    std::vector<std::string> cwd_dos;  /* their 8.3 names */
    const DriveBackend* backend = nullptr;  /* what its files are read from; null: the host directory root */
    std::string source;                /* with a back end: the host file it reads (a disk image), as shown */
};

struct MachineState {
    MachineOptions options;
    std::string lastdir;          /* OSTREL_LASTDIR */
    int letters = 5;
    int current = 2;
    bool cwd_lost = false;        /* the start-up cwd lay outside every drive or could not be entered */
    std::string cwd_lost_why;     /* why, when it is not the former */
    bool in_start_dir = false;    /* the current directory is still the one the machine started in */
    std::string log_dir;          /* where tree logs of drive roots may be kept (log_place.h) */
    bool log_dir_forced = false;  /* OSTREL_TREELOG_DIR: for every drive */
    std::string start_host;       /* the host directory the machine started in */
    std::string user_name;        /* whose /run/media/USER holds removable media */
    DriveSlot drives[26];
    /* Host directories that are the root of another drive or the mount
     * point of a system file system inside a drive (of any file system
     * inside an automatic drive): directories with the system bit, which
     * the tree scan does not follow. */
    std::unordered_set<std::string> mount_points;
    std::unordered_set<std::string> mount_parents;  /* their parent directories */
};

MachineState& machine_state();

/* Notes point (a drive's root or a mount point inside a drive) and its
 * parent in the mount point sets. */
void mount_point_add(MachineState& m, const std::string& point);

/* The mount point sets made afresh: the roots of the host drives but "/",
 * and those of points that lie inside a drive (below its root).  Nothing
 * may read the sets meanwhile: the read-ahead's workers are stopped first
 * (they read a frozen copy anyway). */
void mount_points_note(MachineState& m, const std::vector<std::string>& points);

/* A drive the machine has: mapped, or the floppy letters A: and B:. */
bool drive_exists(int drive);

/* Host path of a slot's current directory. */
std::string drive_host_cwd(const DriveSlot& slot);

/* Raises the soft limit of open files as far as the hard one allows, up to
 * 65,536: the read-ahead keeps directories open by the thousand. */
void open_file_limit_raise();

/* Puts the soft limit of open files back to what it was at start-up
 * (machine set-up raises it for the read-ahead): for a child process
 * about to run another program, which may rely on the usual limit.  Only
 * system calls, so it may run between fork and exec. */
void open_file_limit_as_found();

/* host + "/" + name without doubling the root's slash. */
std::string host_join(const std::string& dir, std::string_view name);

/* True when the absolute host path is root or lies below it. */
bool path_under(const std::string& path, const std::string& root);
