// SPDX-License-Identifier: MIT
/* Long operations of the program (the tree scan, the tree-log read and
 * write, the printout), marked for the platform, whose progress handler
 * lands here about every 100 ms while one runs: once a scan has run half a
 * second the message line shows how many directories it has found and, if
 * it fits, the one being read; the terminal is brought up to date with the
 * screen; and Ctrl+C or Ctrl+Break stops a scan or a log read or write,
 * which the platform then ends as an aborted critical error would end it
 * (a log write cut short keeps the previous log). */
#include <cstdio>
#include <cstring>

#include "demo/demo.h"
#include "platform/disk.h"

namespace {

constexpr unsigned long SHOW_COUNT_AFTER_MS = 500;
constexpr size_t MESSAGE_ROOM = CON_COLS - 6;  /* row 25 after " MSG: " */

bool stoppable(int operation) { return operation != OP_PRINT; }

}  // namespace

const char* scan_progress_text(unsigned long directories, const char* directory) {
    static char text[CON_COLS + 1];
    int n = std::snprintf(text, sizeof text, "Building directory tree . . . %lu director%s", directories,
                          directories == 1 ? "y" : "ies");
    size_t used = n < 0 ? 0 : static_cast<size_t>(n);
    size_t dir_length = directory ? std::strlen(directory) : 0;
    if (dir_length > 0 && used + 2 + dir_length <= MESSAGE_ROOM) {
        std::memcpy(text + used, "  ", 2);
        std::memcpy(text + used + 2, directory, dir_length + 1);
    }
    return text;
}

int progress_handler(const SysProgress* progress) {
    if (progress->operation == OP_SCAN && progress->elapsed_ms >= SHOW_COUNT_AFTER_MS)
        show_message(scan_progress_text(progress->directories, progress->directory));
    con_refresh();
    return stoppable(progress->operation) && con_take_break() ? 1 : 0;
}

void long_operation_begin(int operation) {
    sys_progress_begin(operation);
}

int long_operation_end() {
    return sys_progress_end();
}
