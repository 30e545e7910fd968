// SPDX-License-Identifier: MIT
/* The program's sequence: start-up (where the user is, the first two lists,
 * the critical-error handler, the screen frame), the intro screen, the main
 * loop and the farewell line.  A start-up failure writes its text right
 * after "Working . . ." on the screen as found and ends with exit code 1;
 * the handler is installed only once both lists are built. */
#include <cstring>

#include "demo/demo.h"
#include "platform/disk.h"

char start_dir[PATH_SIZE];
FileEntry* startup_dir_list = nullptr;
DriveRec* startup_drive_list = nullptr;

namespace {

const char* const MENU_BAR =
    " [Esc]  Log drive  Scan drive  Tree  Dir  Write log  Read log  Print list  Help ";

struct MenuLetter {
    int column;
    const char* text;
};

/* The command letters, written again in white over their place. */
constexpr MenuLetter MENU_LETTERS[] = {
    {3, "Esc"}, {9, "L"}, {20, "S"}, {32, "T"}, {38, "D"},
    {43, "W"},  {54, "R"}, {64, "P"}, {76, "H"},
};

void draw_menu_bar() {
    con_set_bg(BG_PANEL);
    con_set_fg(FG_PANEL);
    con_goto(1, MENU_ROW);
    con_write(MENU_BAR);
    con_set_fg(FG_MENU_LETTER);
    for (const MenuLetter& letter : MENU_LETTERS) {
        con_goto(letter.column, MENU_ROW);
        con_write(letter.text);
    }
}

}  // namespace

int startup() {
    con_clear();
    con_write("Working . . .");
    if (sys_get_cwd(start_dir, PATH_SIZE) == nullptr) {
        start_dir[0] = '\0';
        con_write("Unable to get current working directory!\r\n");
        return 0;
    }
    startup_drive_list = build_drive_list();
    startup_dir_list = build_dir_list("*.*", 63);
    if (startup_dir_list == nullptr) {
        con_write("Unable to build directory list!\r\n");
        return 0;
    }
    sys_set_critical_handler(critical_error_handler);
    sys_set_progress_handler(progress_handler);
    con_set_wrap_advance(0);
    con_set_mode(3);
    con_set_cursor(0);
    con_set_bg(BG_LIST);
    con_clear();
    draw_menu_bar();
    show_path(start_dir);
    show_message("Press menu Letter to activate, or use \x18\x19 \x11\xC4\xD9 to select from list");
    return 1;
}

void farewell() {
    con_leave_screen();
    con_set_bg(BG_FAREWELL);
    con_set_fg(FG_FAREWELL);
    con_clear();
    con_set_cursor(2);
    con_write("This has been a demo of the Ostrel library\r\n");
}

int run_program() {
    if (!startup()) return 1;
    show_intro();
    main_loop();
    farewell();
    return 0;
}
