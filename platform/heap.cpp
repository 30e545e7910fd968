/* The heap of the emulated machine: malloc with live block and byte
 * counters, so tests can prove every list is freed, and a one-shot failure
 * of the nth allocation.  Bytes count the allocator's chunk (usable size
 * plus its 8-byte header); no header of our own is added. */
#include <malloc.h>

#include <cerrno>
#include <cstdlib>

#include "platform/disk.h"

namespace {

long live_blocks = 0;
long live_bytes = 0;
unsigned fail_countdown = 0;

long chunk_bytes(void* block) {
    return static_cast<long>(malloc_usable_size(block)) + 8;
}

}  // namespace

void* sys_malloc(size_t size) {
    int saved = errno;
    if (fail_countdown != 0 && --fail_countdown == 0) {
        errno = 8;
        return nullptr;
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) {
        errno = 8;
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
