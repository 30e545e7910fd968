// SPDX-License-Identifier: MIT
/* Internal to the printer: its state, what its back ends share (an
 * attempt at delivering bytes: a file open for append, or a running
 * command's input) and the record of what differs between them, as the
 * table in printer.cpp holds them by PrinterKind. */
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/machine/services/printer.h"

constexpr int printer_default_stall_limit_ms = 15000;

enum class PrinterJobState {
    idle,      /* no job begun */
    running,   /* the job's bytes so far are delivered or in the attempt */
    failed,    /* the last write failed; waiting for Retry or the next write */
    retrying,  /* the caller cleared the error: the next write repeats the failed one */
    dropping,  /* a command's job aborted: everything up to the form feed is dropped */
};

struct PrinterAttempt {
    int fd = -1;           /* the file, or the write end of the command's input */
    int pipe_read = -1;    /* our read end of that pipe */
    pid_t pid = -1;        /* the command, leader of its own process group */
};

struct PrinterState {
    PrinterSetting setting;
    int ready_override = -1;
    int stall_limit_ms = printer_default_stall_limit_ms;
    long long file_limit = -1;  /* test hook: the size a printer file cannot pass; -1 = none */
    std::string queue;          /* the default destination the last ready check found */
    PrinterJobState state = PrinterJobState::idle;
    bool failed_at_end = false; /* the failed write held the job's form feed */
    std::string job;            /* a command's job: its bytes so far */
    long long group_start = -1; /* size of a regular printer file before the last group */
    long long group_written = 0; /* bytes that group's attempt added to it */
    PrinterAttempt attempt;
    std::vector<pid_t> unreaped;
};

PrinterState& printer_state();

/* What differs between the printer's back ends: a file, a command, the
 * default queue (and none, never ready). */
struct PrinterBackend {
    /* One write of the program, in the printer's character set: 0 or the
     * device code of the fault.  Null: not ready, nothing is written. */
    unsigned (*write)(PrinterState& p, const std::string& bytes);
    /* The ready check of sys_printer_status. */
    bool (*ready)(PrinterState& p);
};

extern const PrinterBackend printer_file_backend;
extern const PrinterBackend printer_command_backend;
extern const PrinterBackend printer_queue_backend;

/* The running command's keeper, for the signal path (printer.h's
 * printer_end_from_signal, beside it in printer_attempt.cpp). */
extern volatile sig_atomic_t printer_job_keeper;

void printer_close_fd(int& fd);
bool printer_is_regular(int fd, long long* size);
bool printer_attempt_open(const PrinterState& p);
/* The device code of a failed write: a full disk is out of paper. */
unsigned printer_write_fault(int host_errno);
/* Writes all bytes to the attempt; waits for room while the command lives
 * and takes something at least every stall limit (a command's and a
 * queue's every wait is timed on the machine's clock, base/clock.h, which
 * a test may drive).  0 or the device code. */
unsigned printer_send(PrinterState& p, const char* data, size_t size);
/* Ends an attempt that failed or is given up: the command is killed. */
void printer_stop_attempt(PrinterState& p);
