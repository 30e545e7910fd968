// SPDX-License-Identifier: MIT
/* Internal to the platform: the find service's open searches.  Machine
 * set-up drops them all, so a search never outlives the drive map it was
 * read under; fake directories are test data and stay. */
#pragma once

void find_reset();
