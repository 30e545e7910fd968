/* The demo program's Ins and Del commands: in-memory edits of the shown
 * list.  Not built yet: each command only rings the bell. */
#include "demo/demo.h"

void command_insert(MainLoop&) { con_bell(); }
void command_delete(MainLoop&) { con_bell(); }
