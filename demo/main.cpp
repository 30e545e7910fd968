/* Program entry of the demo: sets up the emulated machine and the terminal,
 * runs the program and restores both, whatever the exit code.  No
 * arguments and no settings of its own are read here; the machine reads
 * its own (drive map, printer, last-directory file). */
#include <cstdio>

#include "demo/demo.h"
#include "platform/disk.h"

int main() {
    const char* why = nullptr;
    if (!plat_machine_init(&why)) {
        std::fprintf(stderr, "ostrel: %s\n", why ? why : "cannot set up the machine");
        return 1;
    }
    if (!con_open_terminal()) {
        std::fprintf(stderr, "ostrel: needs a terminal\n");
        return 1;
    }
    int code = run_program();
    con_close();
    plat_machine_shutdown();
    return code;
}
