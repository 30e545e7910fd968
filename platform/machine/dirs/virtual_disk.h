// SPDX-License-Identifier: MIT
/* Virtual disks of virtual machines (VHD, VMDK): their format found from
 * the file's magic, and a trial open through the format's own library.
 * The Sleuth Kit's image layer reads them through those libraries, but
 * leaves the library's handle and its own record behind when the open
 * fails, and its search through every format does so for every file that
 * is none of them: it is given a virtual disk only once the trial here has
 * opened it, and only with its one format. */
#pragma once

#include <string>

enum class VirtualDisk { none, vhd, vmdk };

/* A VHD's footer ("conectix", in the last 512 bytes; a dynamic disk's copy
 * of it first), a VMDK's sparse extent header ("KDMV") or text descriptor;
 * none for anything else (a raw image). */
VirtualDisk virtual_disk_format(const std::string& path);

/* Whether format's library opens path, with the extent files a VMDK
 * descriptor names; everything it opened is closed again. */
bool virtual_disk_opens(VirtualDisk format, const std::string& path);
