// SPDX-License-Identifier: MIT
/* Disk and device services of the emulated machine: drive letters over host
 * directories, 8.3 names over host names, find-first/find-next, current
 * drive and directory, buffered binary streams on DOS paths, the printer,
 * the critical-error hook, the heap, and the machine's version and device
 * queries.
 *
 * Failures are reported in errno with the system's own numbering (the 37
 * error texts, named in error_codes.h: ERR_PATH_NOT_FOUND, ...), never with
 * a host errno value.
 * A service that succeeds leaves errno as it found it.  Media errors (drive
 * not ready, read/write faults, write protection, a full disk, a vanished
 * drive) call the critical-error handler first; once the handler has called
 * sys_fail_call(-1) the service fails with errno 1.
 *
 * The library and the program see only DOS paths; every DOS path goes
 * through one translation function (dos_path.cpp) to reach the host.
 * Setting the machine up is the program entry's (machine_setup.h); the
 * controls tests use are in machine_hooks.h. */
#pragma once

#include <cstddef>
#include <cstdint>

/* Beside this header here and where it is installed. */
#include "error_codes.h"

/* ---- attributes --------------------------------------------------------- */
constexpr uint8_t ATTR_READONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;

/* ---- find --------------------------------------------------------------- */
/* The find block: 21 bytes of the service's own (our search handle), then
 * the entry found.  wr_time: bits 15-11 hour, 10-5 minute, 4-0 seconds/2;
 * wr_date: bits 15-9 year - 1980, 8-5 month, 4-0 day. */
#pragma pack(push, 1)
struct FindBlock {
    uint8_t reserved[21];
    uint8_t attrib;
    uint16_t wr_time;
    uint16_t wr_date;
    uint32_t size;
    char name[13];
};
#pragma pack(pop)
static_assert(sizeof(FindBlock) == 43, "find block layout");

/* 0 and the first match in *block; else non-zero with errno set (3 path not
 * found, 18 no more files / no match, 5 permission denied, 1 after an
 * aborted critical error).  Masks used: 0x3F (every entry), 0x10
 * (directories; normal files are returned too, hidden and system entries
 * only when the mask has their bit).  "." and ".." come first except in a
 * drive's root; the other entries follow in byte order of their 8.3 names. */
int sys_find_first(const char* pattern, int attr_mask, FindBlock* block);
int sys_find_next(FindBlock* block);

/* ---- drives and directories --------------------------------------------- */
int sys_get_drive();                        /* 0 = A: */
int sys_set_drive(int drive);               /* returns the number of drive letters */
char* sys_get_cwd(char* buffer, int size);  /* "C:\DIR\SUB"; null when it fails or does not fit */
int sys_chdir(const char* path);            /* 0 on success */
int sys_file_exists(const char* path);      /* 1 when it exists */

struct SysVersion {
    uint8_t major;
    uint8_t minor;
};
SysVersion sys_version();
/* drive: 1 = A:.  1 and *flags on success (never 0 for a drive that
 * answers: bit 15 substituted, bit 12 remote, bit 9 shared), 0 for a letter
 * without a drive. */
int sys_drive_remote_flags(int drive, uint16_t* flags);
struct CdPresence {
    uint16_t letters;  /* CD-ROM letter count */
    uint16_t version;  /* extension version, 0 when absent */
};
CdPresence sys_cd_present();
int sys_cd_drive_check(int drive);          /* drive: 0 = A:; non-zero for a CD-ROM */
int sys_floppy_count();                     /* equipment word bits 7-6: floppy drives minus one */

/* ---- host paths ------------------------------------------------------- */
/* The host path of the file or directory a DOS path names ("C:\DIR\A.TXT",
 * "C:\DIR\", "C:\"), through the translation every service uses; null
 * with errno set when it names nothing on the disk (2 no such file, 3 path
 * not found; 3 for every path on a disk image).  The host's bytes as they are: escape them before they reach
 * a terminal.  The text lives until the next call. */
const char* sys_host_path(const char* dos_path);

/* For a drive on a disk image, whose files have no host path of their
 * own: the image file ("/disks/dos.img", "/disks/hd.img#2" for a
 * partition) and, in *medium when given, its file system and label
 * ("FAT12, label TOOLDISK", "FAT16, no label"; the label as the disk
 * stores it: escape it too).  Null for a drive of host directories or
 * none.  The texts live until the next call. */
const char* sys_drive_image(int drive, const char** medium);

/* ---- printer ------------------------------------------------------------ */
uint8_t sys_printer_status();               /* bit 7 (0x80) = ready */

/* ---- critical errors ---------------------------------------------------- */
/* error_code: 0 write protected, 2 drive not ready, 4 data error, 8 sector
 * not found, 10 write fault, 11 read fault, 12 general failure; status: bit 15 set for a non-disk
 * error, else the low byte is the drive (0 = A:); device_header: the failing
 * device's driver header (at least 18 bytes; little-endian words). */
using CriticalHandler = void (*)(unsigned error_code, unsigned status, const uint8_t* device_header);
void sys_set_critical_handler(CriticalHandler handler);
/* Called by the handler: the interrupted service fails with errno 1. */
void sys_fail_call(int code);

/* ---- streams ------------------------------------------------------------ */
/* A buffered binary stream on a DOS path, with the C library's stream
 * semantics (error and end-of-file indicators, positions).  Modes "rb",
 * "wb", "ab".  A media error inside any call raises the critical error and
 * sets the error indicator. */
struct SysFile;
struct SysFpos {
    long long offset;
};
/* A tree log ("{{tree}}.log", or any file of the per-user log directory)
 * that belongs to another user is never opened to be written ("wb"):
 * errno 5. */
SysFile* sys_fopen(const char* path, const char* mode);
size_t sys_fread(void* data, size_t size, size_t count, SysFile* file);
size_t sys_fwrite(const void* data, size_t size, size_t count, SysFile* file);
int sys_fseek(SysFile* file, long offset, int whence);   /* SEEK_SET, SEEK_CUR, SEEK_END */
int sys_fgetpos(SysFile* file, SysFpos* pos);
int sys_fsetpos(SysFile* file, const SysFpos* pos);
int sys_fflush(SysFile* file);
int sys_fcommit(SysFile* file);             /* hands the file's data to the disk (flush + sync) */
int sys_ferror(SysFile* file);
int sys_feof(SysFile* file);
void sys_clearerr(SysFile* file);
int sys_fclose(SysFile* file);              /* 0, or EOF when the last data could not be written */
int sys_fprintf(SysFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* The standard printer stream (handle 4): unbuffered, every byte as given
 * (the printer converts them to its character set).  After a printer fault,
 * clear the error indicator (sys_clearerr) before repeating the write: the
 * job then goes again from its start.  A write while the indicator is still
 * set goes on after Abort: the failed job is dropped up to its form feed. */
SysFile* sys_printer();
/* A new file for writing, to replace another by sys_rename once complete:
 * dir_path holds a directory ("C:\", "C:\LOGS\"); the service appends a
 * name of its own choosing ("{{" and six letters or digits, extension
 * "$$$") that no entry of that directory has, and creates the file
 * exclusively, so no existing name, link or not, is ever opened.  size is
 * dir_path's buffer size (the name needs 13 more bytes).  On failure
 * dir_path is as given and errno set.
 * Where the file system allows, the file has no name on the disk until
 * sys_rename puts it in the other's place (finds do not show it; the
 * rename and sys_remove take the path it was made under): a program ended
 * in any way, even by SIGKILL, leaves nothing of it.  Elsewhere it is
 * named and locked while it is written, a signal that ends the program
 * removes it, and the next sys_fcreate_new in that directory removes such
 * files that no running writer holds (the user's own, under the names
 * this service makes). */
SysFile* sys_fcreate_new(char* dir_path, size_t size);
int sys_rename(const char* from, const char* to);   /* replaces an existing target; 0 on success */
int sys_remove(const char* path);                   /* 0 on success */

/* ---- refusals ----------------------------------------------------------- */
/* Why the last path a service resolved was refused with errno 5 for the
 * user's safety: the per-user log directory is a symbolic link, not a
 * directory, not owned by the user or writable by others, or a log in it
 * belongs to another user.  A text of at most `columns` characters naming
 * the host directory, e.g. "Log dir /home/me/.local/state/ostrel: writable
 * by others", the path cut in the middle when it is long and any byte but
 * printable ASCII shown as a backslash and three octal digits; "" when
 * that path was not refused. */
const char* sys_refusal_text(size_t columns);

/* ---- long operations ---------------------------------------------------- */
/* A program that shows how a long operation goes, and lets the user stop
 * it, marks the operation with sys_progress_begin and sys_progress_end and
 * installs a handler.  While the operation runs, the find services and the
 * streams' reads and writes of the disk call the handler at most every
 * 100 ms (the first time 100 ms after the start), never from inside the
 * handler itself.  A handler that returns non-zero stops the operation: from
 * then on until sys_progress_end every find call and every stream read or
 * write fails as a call aborted at the critical-error prompt does (errno 1,
 * the stream's error indicator set).  Without a marked operation nothing
 * is called and no clock is read. */
struct SysProgress {
    int operation;              /* as given to sys_progress_begin */
    unsigned long elapsed_ms;   /* since sys_progress_begin */
    unsigned long directories;  /* sub-directories found so far by finds with the scan's mask 0x10 */
    const char* directory;      /* DOS directory being read ("C:\DOS\"), "" for a stream */
};
using ProgressHandler = int (*)(const SysProgress* progress);
void sys_set_progress_handler(ProgressHandler handler);
void sys_progress_begin(int operation);
/* Ends the operation: 1 when the handler stopped it, else 0.  The find
 * services keep no search and no directory open past it. */
int sys_progress_end();

/* ---- heap --------------------------------------------------------------- */
/* One record per block; null with errno 8 when memory is exhausted. */
void* sys_malloc(size_t size);
void sys_free(void* block);
