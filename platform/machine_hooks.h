// SPDX-License-Identifier: MIT
/* Test controls of the emulated machine: a machine set up from a drive map
 * text and options, critical errors injected at a chosen call, allocations
 * made to fail, heap counters, printer states, scripted names and fake
 * directory contents.  Only tests, benchmarks and fuzz targets include
 * this (and the platform files that implement it); an include check in the
 * tests keeps lib/ and demo/ off it. */
#pragma once

#include <cstddef>
#include <cstdint>

/* Test set-up: drives from a map text as OSTREL_DRIVES takes it
 * ("C=/tmp/x;D=/tmp/y:cdrom;E=/tmp/z:remote"), the host directory that is
 * current, and the machine's options. */
struct MachineOptions {
    uint8_t version_major = 6;
    uint8_t version_minor = 22;
    int floppy_field = 0;        /* equipment word bits 7-6 */
    int letters = 0;             /* drive letters provided; 0 = from the drive map */
    bool cd_extension = true;    /* CD-ROM extension answers */
    const char* printer = nullptr; /* as OSTREL_PRINTER; null = not ready */
    bool automatic_drives = false; /* the map's drives count as ones found in the mount table */
    const char* treelog_dir = nullptr; /* as OSTREL_TREELOG_DIR */
    const char* state_home = nullptr;  /* as XDG_STATE_HOME */
    const char* home = nullptr;        /* as HOME */
    size_t heap_limit = 0;             /* bytes the heap may hold; 0 = no limit */
    bool printer_queue = false;    /* the default print queue, as with OSTREL_PRINTER unset */
    const char* printer_charset = nullptr; /* as OSTREL_PRINTER_CHARSET; null = UTF-8 */
    const char* mountinfo = nullptr; /* the mount table's text; null = /proc/self/mountinfo */
    int threads = 0;                 /* threads that read directories, as OSTREL_THREADS; 0 = its default */
    bool follow_mounts = false;      /* automatic drives: removable media follow the mount table (the watch on
                                        /proc/self/mountinfo, or plat_mount_table_changed with mountinfo set) */
    const char* user_name = nullptr; /* whose /run/media/USER holds removable media; null = the running user's */
};
bool plat_machine_setup(const char* drive_map, const char* host_cwd, const MachineOptions& options,
                        const char** why);
/* The automatic drive map (C: = /, further real mounts next, removable
 * media last) of a /proc/self/mountinfo text, in the OSTREL_DRIVES form;
 * user names /run/media/USER (null: the running user). */
const char* plat_drive_map_from_mountinfo(const char* mountinfo_text, const char* user = nullptr);
/* A machine following the mount table (MachineOptions::follow_mounts)
 * takes this text as the table now, as after a change the watch told of. */
void plat_mount_table_changed(const char* mountinfo_text);
/* Host path of a DOS path through the one translation function; null and
 * errno set when it does not translate.  The text lives until the next call. */
const char* plat_host_path(const char* dos_path);

/* Fault injection.  Sites count their calls from the moment of arming;
 * the nth call (1 = the next one) raises the critical error. */
enum class FaultSite { find, stream, printer };
void plat_inject_critical(FaultSite site, unsigned nth, unsigned error_code, int drive);
unsigned long plat_call_count(FaultSite site);   /* calls made since start-up */
void plat_fail_alloc(unsigned nth);              /* nth sys_malloc from now fails; 0 = never */
long plat_live_blocks();                         /* blocks from sys_malloc not yet freed */
long plat_live_bytes();                          /* their size with allocator overhead */
void plat_set_printer_ready(int ready);          /* 1, 0, or -1 = as the printer setting says */
void plat_set_printer_stall_limit(int ms);       /* how long a printer may take nothing; 0 = the default */
void plat_set_printer_file_limit(long long bytes); /* a printer file cannot grow past this (a full disk); -1 = none */
void plat_reset_faults();                        /* disarm every injection */
/* The names sys_fcreate_new tries next, in this order, before its own
 * random ones ("{{" and six letters or digits, ".$$$"); null, 0 = none. */
void plat_script_new_names(const char* const* names, size_t count);
/* false: sys_fcreate_new makes its files named and locked, as on a file
 * system without files that have no name; true (the default again at each
 * machine set-up): without a name where the file system allows. */
void plat_unnamed_new_files(bool allowed);
/* The clock of long operations: 0 = the real one; otherwise it moves on by
 * ms_per_point at each point where the services look at it (each find
 * first, each read or write of a stream's buffer), so that tests meet the
 * progress handler at known calls. */
void plat_progress_clock(unsigned ms_per_point);
/* Every find first waits this long first (0 = not at all): a small drive
 * then scans as slowly as a big one, for end-to-end runs. */
void plat_slow_finds(unsigned milliseconds);

/* Calls hook(context) once, in the next find that reads a host
 * directory's entries with their status (any mask but the tree scan's),
 * after it has read the names and before any status call: a test changes
 * the directory there, as another process might.  Null disarms it. */
void plat_between_readdir_and_stat(void (*hook)(void* context), void* context);

/* Calls hook(context) once, in the next machine set-up, after it has read
 * the path of the directory it starts in and before it looks that path
 * up: a test renames a directory above it there, as another process
 * might.  Null disarms it. */
void plat_after_start_path(void (*hook)(void* context), void* context);

/* Calls hook(host_dir, context) each time, just before the machine opens
 * a directory it found in its parent's listing, to enter it: a tree
 * scan's sub-directory (on the scan's thread or a worker reading ahead),
 * each directory of a path it walks.  A test replaces the directory
 * there, as another user might between the listing and the open.  Null
 * disarms it. */
void plat_before_entering(void (*hook)(const char* host_dir, void* context), void* context);

/* From now on the reads of host_dir made by a reader process (those of a
 * drive whose reads may hang: on FUSE or a network file system, by the
 * mount table or MachineOptions::mountinfo) wait until
 * plat_release_slow_reads, as on a file system that stopped answering.
 * plat_slow_reads_held: the reads of it sent since (a read of a directory
 * whose read is under way waits for that one).  plat_slow_reads_sent:
 * reads sent to reader processes since start-up; plat_slow_reads_running:
 * those not returned yet, given-up ones included. */
void plat_hold_slow_reads(const char* host_dir);
void plat_release_slow_reads();
unsigned long plat_slow_reads_held();
unsigned long plat_slow_reads_sent();
int plat_slow_reads_running();

/* Fake directory contents for tests of the list rules: a find whose pattern
 * names this DOS directory (e.g. "C:\FAKE") returns exactly these entries in
 * this order (the mask still applies). */
struct FakeEntry {
    const char* name;
    uint8_t attrib;
    uint16_t wr_time;
    uint16_t wr_date;
    uint32_t size;
};
void plat_fake_dir(const char* dos_dir, const FakeEntry* entries, size_t count);
void plat_fake_dirs_clear();
