// SPDX-License-Identifier: MIT
/* Whether the terminal named by TERM can carry the full screen, checked from
 * its description alone so that a refused terminal is never written to. */
#pragma once

#include <string>

/* True for a known type that can place the cursor; else false with the
 * reason and a hint (e.g. TERM=xterm-256color) in *message. */
bool terminal_drivable(std::string* message);
