/* The demo program's drive, tree and directory commands (L, D, T, S, W, R)
 * and Enter, with the steps they share.  Not built yet: each command only
 * rings the bell, as every unbuilt command of the program does. */
#include "demo/demo.h"

void command_drives(MainLoop&) { con_bell(); }
void command_dir(MainLoop&) { con_bell(); }
void command_tree(MainLoop&) { con_bell(); }
void command_scan(MainLoop&) { con_bell(); }
void command_write_log(MainLoop&) { con_bell(); }
void command_read_log(MainLoop&) { con_bell(); }
void command_enter(MainLoop&) { con_bell(); }
