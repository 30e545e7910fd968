// SPDX-License-Identifier: MIT
/* Virtual disk formats: the magic read here, the trial open by libvhdi and
 * libvmdk, each handle freed on every path. */
#include "platform/machine/dirs/virtual_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libvhdi.h>
#include <libvmdk.h>

#include <cstring>

#include "platform/machine/base/host_fd.h"

namespace {

// A trial open: the handle is created, then opened for reading, and the result is settled before
// any cleanup. Close runs only after a successful open, while free depends on the handle alone, so
// a failed open still releases it.
bool vhd_opens(const std::string& path) {
    libvhdi_file_t* file = nullptr;
    libvhdi_error_t* error = nullptr;
    bool opened = libvhdi_file_initialize(&file, &error) == 1 &&
                  libvhdi_file_open(file, path.c_str(), LIBVHDI_OPEN_READ, &error) == 1;
    if (opened) libvhdi_file_close(file, &error);
    if (file) libvhdi_file_free(&file, &error);
    if (error) libvhdi_error_free(&error);
    return opened;
}

bool vmdk_opens(const std::string& path) {
    libvmdk_handle_t* handle = nullptr;
    libvmdk_error_t* error = nullptr;
    bool opened = libvmdk_handle_initialize(&handle, &error) == 1 &&
                  libvmdk_handle_open(handle, path.c_str(), LIBVMDK_OPEN_READ, &error) == 1;
    // Opening the handle does not open the extent data files, so this second step decides the
    // result: a descriptor that parses but whose extents cannot be opened gives false.
    bool extents = opened && libvmdk_handle_open_extent_data_files(handle, &error) == 1;
    if (opened) libvmdk_handle_close(handle, &error);
    if (handle) libvmdk_handle_free(&handle, &error);
    if (error) libvmdk_error_free(&error);
    return extents;
}

}  // namespace

VirtualDisk virtual_disk_format(const std::string& path) {
    HostFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    // Zero-filled, so a file shorter than these buffers leaves bytes that match no magic.
    char head[32] = {}, tail[8] = {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || pread(fd.get(), head, sizeof head, 0) < 0) return VirtualDisk::none;
    // The footer starts 512 bytes before the end: in a file of 1536 bytes, at 1024. A smaller file
    // than 512 skips this, which keeps the offset from going negative.
    if (st.st_size >= 512 && pread(fd.get(), tail, sizeof tail, st.st_size - 512) < 0) return VirtualDisk::none;
    if (std::memcmp(head, "conectix", 8) == 0 || std::memcmp(tail, "conectix", 8) == 0) return VirtualDisk::vhd;
    if (std::memcmp(head, "KDMV", 4) == 0 || std::memcmp(head, "# Disk DescriptorFile", 21) == 0)
        return VirtualDisk::vmdk;
    return VirtualDisk::none;
}

bool virtual_disk_opens(VirtualDisk format, const std::string& path) {
    if (format == VirtualDisk::vhd) return vhd_opens(path);
    if (format == VirtualDisk::vmdk) return vmdk_opens(path);
    // A format of none has no library to try.
    return false;
}
