// SPDX-License-Identifier: MIT
/* The critical-error hook: the installed handler, sys_fail_call, raising,
 * and the injection sites.  Each site counts its calls from start-up; an
 * armed injection fires once on its nth call from arming and disarms.
 * Device headers are 18-byte driver headers: the disk one is a block
 * device, the printer one a character device whose word at offset 8 has
 * bit 15 clear. */
#include "platform/machine/state/critical.h"
#include "platform/error_codes.h"
#include "platform/machine_hooks.h"

#include <cerrno>
#include <cstring>

namespace {

CriticalHandler installed_handler = nullptr;
bool call_failed = false;

struct Injection {
    unsigned countdown;  /* 0 = disarmed */
    unsigned code;
    int drive;
};

constexpr int site_count = 3;
Injection injections[site_count] = {};
unsigned long call_counts[site_count] = {};

/* next (4), attribute (2), strategy (2), interrupt (2), name (8). */
constexpr uint8_t disk_header[18] = {0xFF, 0xFF, 0xFF, 0xFF, 0x42, 0x08, 0x30, 0x01, 0x40, 0x01,
                                     0x01, 'D',  'I',  'S',  'K',  ' ',  ' ',  ' '};
constexpr uint8_t printer_header[18] = {0xFF, 0xFF, 0xFF, 0xFF, 0xC0, 0xA0, 0x20, 0x02, 0x60, 0x02,
                                        'P',  'R',  'N',  ' ',  ' ',  ' ',  ' ',  ' '};

int raise(unsigned device_code, unsigned status, const uint8_t* header, int no_handler_code) {
    if (!installed_handler) return no_handler_code;
    call_failed = false;
    installed_handler(device_code & 0xFF, status & 0xFFFF, header);
    bool failed = call_failed;
    call_failed = false;
    return failed ? ERR_INVALID_FUNCTION : no_handler_code;
}

}  // namespace

void sys_set_critical_handler(CriticalHandler handler) {
    installed_handler = handler;
}

void sys_fail_call(int /*code*/) {
    call_failed = true;
}

int critical_disk(unsigned device_code, int drive, bool write, int no_handler_code) {
    unsigned status = static_cast<unsigned>(drive & 0xFF) | (write ? 0x0100u : 0u);
    return raise(device_code, status, disk_header, no_handler_code);
}

int critical_for_host(int host_errno, int drive, HostAccess access, bool missing_dir) {
    unsigned device_code = 0;
    if (!host_media_error(host_errno, access, &device_code)) return sys_code_for_host(host_errno, missing_dir);
    return critical_disk(device_code, drive, access == HostAccess::write,
                         sys_code_without_handler(device_code, host_errno));
}

int critical_printer(unsigned device_code, int no_handler_code) {
    return raise(device_code, 0x8000u, printer_header, no_handler_code);
}

bool fault_due(FaultSite site, unsigned* device_code, int* drive) {
    int index = static_cast<int>(site);
    ++call_counts[index];
    Injection& armed = injections[index];
    if (armed.countdown == 0 || --armed.countdown != 0) return false;
    *device_code = armed.code;
    *drive = armed.drive;
    return true;
}

bool critical_injected(FaultSite site, bool write, int* code) {
    unsigned device_code = 0;
    int drive = 0;
    if (!fault_due(site, &device_code, &drive)) return false;
    *code = critical_disk(device_code, drive, write, sys_code_without_handler(device_code, EIO));
    return true;
}

void plat_inject_critical(FaultSite site, unsigned nth, unsigned error_code, int drive) {
    injections[static_cast<int>(site)] = {nth, error_code, drive};
}

unsigned long plat_call_count(FaultSite site) {
    return call_counts[static_cast<int>(site)];
}

void faults_disarm() {
    std::memset(injections, 0, sizeof injections);
}
