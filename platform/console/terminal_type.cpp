// SPDX-License-Identifier: MIT
/* The terminal-type check of the console (console_terminal.cpp opens the
 * terminal only when it passes).  Kept apart because the terminfo header
 * defines a macro for every capability name. */
#include "platform/message_text.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/console/terminal_type.h"

bool terminal_drivable(std::string* message) {
    const char* type = std::getenv("TERM");
    const std::string hint = "; run it with a full-screen terminal type, e.g. TERM=xterm-256color";
    if (type == nullptr || *type == '\0') {
        *message = "TERM is not set" + hint;
        return false;
    }
    int result = 0;
    if (setupterm(type, STDOUT_FILENO, &result) != OK) {
        *message = "unknown terminal type (TERM=" + message_text(type) + ")" + hint;
        return false;
    }
    char* place = tigetstr(const_cast<char*>("cup"));
    bool can_place = place != nullptr && place != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    if (!can_place) {
        *message = "this terminal cannot place the cursor (TERM=" + message_text(type) + ")" + hint;
        return false;
    }
    return true;
}
