/* Internal to the platform: the find service's open searches, which the
 * machine set-up drops. */
#pragma once

void find_reset();
