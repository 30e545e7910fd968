/* Internal to the platform: the printer's setting and its job, for the
 * machine set-up and shutdown, and its byte output for the printer stream.
 * At most one job runs at a time; a new setting ends the old job first. */
#pragma once

#include <cstddef>
#include <string>

/* The setting used when OSTREL_PRINTER is unset: the default print queue
 * through lp when lpstat names a default destination, else none. */
std::string printer_default_setting();

/* Ends any job and takes the new setting (empty = not ready). */
void printer_setup(const std::string& setting);
void printer_shutdown();

/* Writes bytes to the printer at once.  0, or the system's errno code after
 * the printer critical error was raised. */
int printer_write(const char* data, size_t size);
