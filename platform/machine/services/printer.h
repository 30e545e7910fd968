// SPDX-License-Identifier: MIT
/* Internal to the platform: the printer's setting and its jobs, for the
 * machine set-up and shutdown, the printer stream and the signal path.
 * A job is everything from its first byte to its form feed (one P), a group
 * one write of the program; at most one job runs at a time, and a new
 * setting ends the old job first. */
#pragma once

#include <cstddef>
#include <string>

#include "platform/machine/services/printer_charset.h"

enum class PrinterKind {
    none,     /* not ready */
    file,     /* a file or device path, appended to */
    command,  /* "|command": run with /bin/sh -c, once per job */
    queue,    /* the print system's default queue, through lp */
};

struct PrinterSetting {
    PrinterKind kind = PrinterKind::none;
    std::string target;  /* the path, or the command without its '|' */
    PrinterCharset charset = PrinterCharset::utf8;
};

/* The setting of an OSTREL_PRINTER text: null (unset) is the default queue,
 * "" none, "|..." a command, anything else a file path. */
PrinterSetting printer_setting_of(const char* text);

/* Ends any job and takes the new setting. */
void printer_setup(const PrinterSetting& setting);
/* Ends any job; no print command is left running. */
void printer_shutdown();
/* Async-signal-safe: kills the running job's command, for fatal signals. */
void printer_end_from_signal();

/* Writes one group of the program to the printer, converted to the
 * setting's character set: to a file at once, to a command kept until the
 * whole job is delivered.  0, or the system's errno code after the printer
 * critical error was raised. */
int printer_write(const char* data, size_t size);
/* The caller put the printer stream in order (sys_clearerr): after a fault
 * that means it repeats the failed write (Retry): a file gets that group
 * again, a command the whole job.  A write after a fault without it goes on
 * after Abort. */
void printer_clear_error();
