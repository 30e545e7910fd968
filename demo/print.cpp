/* The demo program's P command: printing the shown list.  Not built yet:
 * the command only rings the bell. */
#include "demo/demo.h"

void command_print(MainLoop&) { con_bell(); }
