// SPDX-License-Identifier: MIT
/* The heap of the emulated machine: malloc with live block and byte
 * counters, so tests can prove every list is freed, a limit on the bytes
 * held, and a one-shot failure of the nth allocation.  Bytes count the
 * allocator's chunk (usable size plus its 8-byte header); no header of our
 * own is added. */
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/disk.h"
#include "platform/machine/base/ascii_upper.h"
#include "platform/machine/state/heap_limit.h"
#include "platform/machine_hooks.h"
#include "platform/message_text.h"

namespace {

long live_blocks = 0;
long live_bytes = 0;
unsigned fail_countdown = 0;
size_t limit = 0;

long chunk_bytes(void* block) {
    return static_cast<long>(malloc_usable_size(block)) + 8;
}

}  // namespace

void* sys_malloc(size_t size) {
    int saved = errno;
    if (fail_countdown != 0 && --fail_countdown == 0) {
        errno = ERR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block && limit != 0 && static_cast<size_t>(live_bytes + chunk_bytes(block)) > limit) {
        std::free(block);
        block = nullptr;
    }
    if (!block) {
        errno = ERR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    ++live_blocks;
    live_bytes += chunk_bytes(block);
    errno = saved;
    return block;
}

void sys_free(void* block) {
    if (!block) return;
    int saved = errno;
    --live_blocks;
    live_bytes -= chunk_bytes(block);
    std::free(block);
    errno = saved;
}

void plat_fail_alloc(unsigned nth) {
    fail_countdown = nth;
}

long plat_live_blocks() {
    return live_blocks;
}

long plat_live_bytes() {
    return live_bytes;
}

void heap_set_limit(size_t bytes) {
    limit = bytes;
}

bool heap_limit_setting(const char* text, size_t* bytes, std::string* message) {
    if (!text || !*text) {
        long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        *bytes = pages > 0 && page > 0 ? static_cast<size_t>(pages) / 4 * static_cast<size_t>(page) : 0;
        return true;
    }
    const char* p = text;
    size_t value = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        auto digit = static_cast<size_t>(*p - '0');
        overflow |= value > (SIZE_MAX - digit) / 10;
        value = value * 10 + digit;
    }
    int shift = 0;
    if (p != text && *p) {
        static const char units[] = "KMGT";
        for (int i = 0; units[i]; ++i)
            if (ascii_upper(*p) == units[i]) shift = 10 * (i + 1);
        if (shift) ++p;
    }
    overflow |= shift && value > (SIZE_MAX >> shift);
    if (p == text || *p || value == 0 || overflow) {
        *message = "OSTREL_HEAP_LIMIT: not a size: \"" + message_text(text) + "\" (a number of bytes, or with K, M, G: 512M, 2G)";
        return false;
    }
    *bytes = value << shift;
    return true;
}
