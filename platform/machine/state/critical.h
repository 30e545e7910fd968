// SPDX-License-Identifier: MIT
/* Raising the critical error from inside a service, and the fault-injection
 * sites that tests arm.  The handler returns to the service (no longjmp);
 * the service then fails with errno 1 when the handler called
 * sys_fail_call, else with the code it would report without a handler. */
#pragma once

#include "platform/disk.h"
#include "platform/machine/base/host_errors.h"
#include "platform/machine_hooks.h"

/* A disk error on drive (0 = A:): status is the drive in the low byte, with
 * 0x0100 for a write.  Returns the errno code the service must fail with. */
int critical_disk(unsigned device_code, int drive, bool write, int no_handler_code);

/* The code a call on drive fails with after host_errno: a media error
 * raises the critical error first (a read or a write fault as access
 * says) and gives what the answer leaves; any other error gives the host
 * table's code (missing_dir as for sys_code_for_host). */
int critical_for_host(int host_errno, int drive, HostAccess access, bool missing_dir = false);

/* A printer fault: non-disk status, printer device header. */
int critical_printer(unsigned device_code, int no_handler_code);

/* Counts one call of the site; true (with the armed code and drive) when
 * this is the call an injection waits for. */
bool fault_due(FaultSite site, unsigned* device_code, int* drive);

/* fault_due for a call on a disk: when this call is the one, the armed
 * critical error raised (its status marks a write when write) and the
 * code to fail with in *code. */
bool critical_injected(FaultSite site, bool write, int* code);

/* Disarms every injection (plat_reset_faults, which puts the other fault
 * controls back too). */
void faults_disarm();
