// SPDX-License-Identifier: MIT
/* The machine's resets in one place: the steps in the order they run, each
 * with the occasions that take it; sys_progress_end, whose end of a scan is
 * such an occasion; and the tests' fault controls, put back together.  The
 * lower ranks only offer their own forgetting: the order is stated here. */
#include <cerrno>

#include "platform/disk.h"
#include "platform/machine/base/clock.h"
#include "platform/machine/base/worker_pool.h"
#include "platform/machine/dirs/dir_engine.h"
#include "platform/machine/dirs/image_drive.h"
#include "platform/machine/dirs/read_ahead.h"
#include "platform/machine/services/find.h"
#include "platform/machine/services/mount_follow.h"
#include "platform/machine/services/printer.h"
#include "platform/machine/setup/machine_reset.h"
#include "platform/machine/state/critical.h"
#include "platform/machine/state/new_files.h"
#include "platform/machine/state/progress.h"
#include "platform/machine_hooks.h"

namespace {

constexpr unsigned on(ResetOccasion occasion) {
    return 1u << static_cast<unsigned>(occasion);
}

constexpr unsigned scan_end = on(ResetOccasion::scan_end);
constexpr unsigned new_drive = on(ResetOccasion::new_drive);
constexpr unsigned setup = on(ResetOccasion::setup);
constexpr unsigned shutdown = on(ResetOccasion::shutdown);

void clock_back() {
    clock_set(ClockSetting{});  /* a test's clock ends with its machine */
}

struct ResetStep {
    void (*run)();
    unsigned occasions;
};

/* The searches go before the engine, whose sub-directory slots they hold.
 * The engine's forgetting cancels the read-ahead and waits until no worker
 * reads, so it comes before anything changes the mount points the workers
 * read; the workers stop last. */
constexpr ResetStep steps[] = {
    {printer_shutdown, shutdown},
    {find_reset, scan_end | new_drive | setup},
    {new_files_forget, new_drive | setup},
    {subdirs_forget_all, scan_end},  /* part of dir_forget_all */
    {dir_forget_all, new_drive | setup | shutdown},
    {image_drives_close, setup | shutdown},
    {mount_follow_stop, setup | shutdown},
    {clock_back, setup},
    {read_ahead_forget_timing, setup},
    {worker_pool_stop, shutdown},
};

}  // namespace

void machine_reset(ResetOccasion occasion) {
    for (const ResetStep& step : steps)
        if (step.occasions & on(occasion)) step.run();
}

int sys_progress_end() {
    int saved = errno;
    bool stopped = progress_end();
    /* A scan cut short leaves searches unfinished and directories kept
     * open for sub-directories it never entered: none of them stays. */
    machine_reset(ResetOccasion::scan_end);
    errno = saved;
    return stopped ? 1 : 0;
}

void plat_reset_faults() {
    faults_disarm();
    plat_fail_alloc(0);
    plat_set_printer_ready(-1);
    plat_set_printer_file_limit(-1);
    plat_progress_clock(0);
    plat_slow_finds(0);
}
