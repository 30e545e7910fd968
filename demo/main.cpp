// SPDX-License-Identifier: MIT
/* Program entry: reads the command line before anything is drawn, sets up
 * the emulated machine (in DIR when one is given), then either prints a
 * listing to stdout or opens the terminal and runs the full-screen program,
 * restoring both whatever the exit code.  Exit codes: 0 done, 1 failure
 * (start-up, a listing, a terminal that cannot be driven, leaving at the
 * too-small notice), 2 a command line of a wrong form, 128 + N when
 * signal N ends it (program_signals.h: taken from the very start, before
 * any other thread exists).  The platform ends the process on its own
 * otherwise only when the keyboard input is gone for good and the program
 * still does not end (see ended_input_key). */
#include <cerrno>
#include <cstdio>

#include "demo/demo.h"
#include "platform/console_backends.h"
#include "platform/disk.h"
#include "platform/machine_setup.h"
#include "platform/program_signals.h"

#ifndef OSTREL_VERSION
#define OSTREL_VERSION "0.0.0"
#endif

namespace {

int fail(const char* text) {
    std::fprintf(stderr, "ostrel: %s\n", text);
    return EXIT_FAILED;
}

/* The current directory is on a drive but its drive path does not fit. */
bool drive_path_too_long() {
    char path[PATH_SIZE];
    int saved = errno;
    bool too_long = sys_get_cwd(path, PATH_SIZE) == nullptr && errno == ERR_RESULT_TOO_LARGE;
    errno = saved;
    return too_long;
}

int run_listing(const CommandLine& line) {
    switch (line.mode) {
    case RunMode::drives: return print_drive_lines();
    case RunMode::tree: return print_tree_lines(line.dir != nullptr, line.form);
    case RunMode::list: return print_list_lines(line.form);
    default: return EXIT_FAILED;
    }
}

/* The full screen until the program leaves.  Leaving at the too-small
 * notice ends with exit code 1 but as any other leaving does (the printer
 * finished, OSTREL_LASTDIR written); a terminal that could not be driven
 * after all is a failed start. */
int run_full_screen() {
    const char* why = nullptr;
    if (!con_open_terminal(&why)) return fail(why ? why : "needs a terminal");
    int code = run_program();
    con_close();
    ConsoleStop stop = con_stopped();
    if (stop == ConsoleStop::failed) return fail("cannot drive this terminal");
    if (stop == ConsoleStop::quit && code == EXIT_DONE) {
        plat_machine_shutdown();
        return EXIT_FAILED;
    }
    if (code != EXIT_DONE) {
        const char* reason = plat_cwd_failure();
        if (reason != nullptr) std::fprintf(stderr, "ostrel: %s\n", reason);
    } else {
        plat_machine_shutdown();
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    plat_machine_prepare();
    plat_signals_start();
    CommandLine line = parse_command_line(argc, argv);
    if (line.error != nullptr) {
        std::fprintf(stderr, "ostrel: %s\n%s", line.error, USAGE_HINT);
        return EXIT_USAGE;
    }
    if (line.mode == RunMode::help) {
        std::fputs(USAGE_TEXT, stdout);
        return std::fflush(stdout) == 0 ? EXIT_DONE : EXIT_FAILED;
    }
    if (line.mode == RunMode::version) {
        std::printf("ostrel %s\n", OSTREL_VERSION);
        return std::fflush(stdout) == 0 ? EXIT_DONE : EXIT_FAILED;
    }
    const char* why = nullptr;
    if (!plat_machine_init(&why, line.dir)) return fail(why ? why : "cannot set up the machine");
    /* A directory given on the command line must work as the start-up
     * directory; --tree DIR makes it the root of a drive of its own, and
     * so does any DIR whose drive path would be too long.  The drive list
     * needs no current directory. */
    bool own_drive = line.dir != nullptr && (line.mode == RunMode::tree || drive_path_too_long());
    if (own_drive && plat_subst_cwd() < 0) return fail("no free drive letter for the directory");
    if (!own_drive && line.mode != RunMode::drives && (line.dir != nullptr || line.mode != RunMode::full_screen)) {
        const char* reason = plat_cwd_failure();
        if (reason != nullptr) return fail(reason);
    }
    if (line.mode == RunMode::full_screen) return run_full_screen();
    /* No shutdown: a listing leaves no directory for OSTREL_LASTDIR. */
    return run_listing(line);
}
