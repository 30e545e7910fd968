// SPDX-License-Identifier: MIT
/* The demo program with the emulated machine's test controls set from the
 * command line, for end-to-end runs in a terminal that need a slow drive or
 * a disk error at a chosen call, or new files that have their names while
 * they are written (0: as on a file system without unnamed files):
 *   ostrel_testbed [--slow-finds MS] [--critical-find NTH:CODE:DRIVE] [--unnamed-new-files 0|1]
 * Otherwise it starts as the program does (its settings, the terminal). */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo/demo.h"
#include "platform/console_backends.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "platform/machine_setup.h"
#include "platform/program_signals.h"

namespace {

bool number(const char* text, unsigned* out) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value > 100000) return false;
    *out = static_cast<unsigned>(value);
    return true;
}

/* "NTH:CODE:DRIVE", drive 0 = A:. */
bool critical_find(const char* text) {
    unsigned nth = 0, code = 0, drive = 0;
    if (std::sscanf(text, "%u:%u:%u", &nth, &code, &drive) != 3 || nth == 0 || drive > 25) return false;
    plat_inject_critical(FaultSite::find, nth, code, static_cast<int>(drive));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    plat_machine_prepare();
    plat_signals_start();
    const char* why = nullptr;
    if (!plat_machine_init(&why)) {
        std::fprintf(stderr, "ostrel_testbed: %s\n", why ? why : "cannot set up the machine");
        return 1;
    }
    /* Options come in pairs: a name and its value. */
    for (int i = 1; i < argc; i += 2) {
        unsigned ms = 0;
        bool ok = i + 1 < argc;
        if (ok && std::strcmp(argv[i], "--slow-finds") == 0 && number(argv[i + 1], &ms))
            plat_slow_finds(ms);
        else if (ok && std::strcmp(argv[i], "--critical-find") == 0 && critical_find(argv[i + 1]))
            ;
        else if (ok && std::strcmp(argv[i], "--unnamed-new-files") == 0 && number(argv[i + 1], &ms) && ms <= 1)
            plat_unnamed_new_files(ms == 1);
        else {
            std::fprintf(stderr, "usage: ostrel_testbed [--slow-finds MS] [--critical-find NTH:CODE:DRIVE]"
                                 " [--unnamed-new-files 0|1]\n");
            return 2;
        }
    }
    if (!con_open_terminal(&why)) {
        std::fprintf(stderr, "ostrel_testbed: %s\n", why ? why : "needs a terminal");
        return 1;
    }
    int code = run_program();
    con_close();
    plat_machine_shutdown();
    return code;
}
