// SPDX-License-Identifier: MIT
/* The system's error codes: what a failed service or library call leaves in
 * errno, in the numbering of the program's 37 error texts (error_texts in
 * demo/frame.cpp; 23 to 32 are all "Invalid error" and have no name).  Host
 * errno values are turned into these in platform/host_errors.cpp and go no
 * further.  Installed with the service header, which includes it. */
#pragma once

constexpr int ERR_INVALID_FUNCTION = 1;     /* also: a call aborted at the critical-error prompt */
constexpr int ERR_NO_SUCH_FILE = 2;         /* "No such file/path/printer" */
constexpr int ERR_PATH_NOT_FOUND = 3;
constexpr int ERR_TOO_MANY_OPEN_FILES = 4;
constexpr int ERR_PERMISSION_DENIED = 5;
constexpr int ERR_BAD_FILE_NUMBER = 6;
constexpr int ERR_MEMORY_CORRUPT = 7;
constexpr int ERR_NOT_ENOUGH_MEMORY = 8;
constexpr int ERR_BAD_MEMORY_BLOCK = 9;
constexpr int ERR_BAD_ENVIRONMENT = 10;
constexpr int ERR_BAD_FORMAT = 11;
constexpr int ERR_INVALID_ACCESS = 12;      /* "Invalid access code" */
constexpr int ERR_INVALID_DATA = 13;
constexpr int ERR_UNKNOWN = 14;
constexpr int ERR_NO_SUCH_DEVICE = 15;
constexpr int ERR_CURRENT_DIRECTORY = 16;   /* "Can't remove current directory" */
constexpr int ERR_NOT_SAME_DEVICE = 17;
constexpr int ERR_NO_MORE_FILES = 18;
constexpr int ERR_INVALID_ARGUMENT = 19;
constexpr int ERR_ARG_LIST_TOO_BIG = 20;
constexpr int ERR_EXEC_FORMAT = 21;
constexpr int ERR_CROSS_DEVICE_LINK = 22;
constexpr int ERR_MATH_ARGUMENT = 33;
constexpr int ERR_RESULT_TOO_LARGE = 34;
constexpr int ERR_FILE_EXISTS = 35;
constexpr int ERR_DEADLOCK = 36;            /* "Possible deadlock" */
constexpr int ERR_CODE_COUNT = 37;          /* codes 0 to 36 have a text */

/* Device error codes that a critical error reports to the handler (the
 * low byte of its error code). */
constexpr unsigned DEV_WRITE_PROTECTED = 0;
constexpr unsigned DEV_NOT_READY = 2;
constexpr unsigned DEV_DATA_ERROR = 4;         /* "CRC ERROR IN DATA" */
constexpr unsigned DEV_SECTOR_NOT_FOUND = 8;
constexpr unsigned DEV_OUT_OF_PAPER = 9;
constexpr unsigned DEV_WRITE_FAULT = 10;
constexpr unsigned DEV_READ_FAULT = 11;
constexpr unsigned DEV_GENERAL_FAILURE = 12;
