// SPDX-License-Identifier: MIT
/* Hostile tree logs: each input becomes the "{{tree}}.log" of a temporary
 * drive C: and is read back.  An accepted file must give exactly one node
 * per complete record, with the record's level and name (cut at 12), and
 * links that keep the rules of any accepted log; a refused one gives null.
 * Every node is freed (the leak checker watches). */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "tests/support/tree_check.h"

static std::string drive_dir;
static std::string log_file;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/ostrel-fuzz-log-XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    const char* why = nullptr;
    if (!plat_machine_setup(("C=" + dir).c_str(), dir.c_str(), MachineOptions{}, &why)) std::abort();
    drive_dir = dir;
    log_file = dir + "/{{tree}}.log";
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(drive_dir, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* out = std::fopen(log_file.c_str(), "wb");
    if (!out) std::abort();
    if (size && std::fwrite(data, size, 1, out) != 1) std::abort();
    std::fclose(out);

    long blocks = plat_live_blocks();
    DirNode* tree = read_tree_log(nullptr, 2);
    if (!tree) {
        if (plat_live_blocks() != blocks) std::abort();
        return 0;
    }
    if (size < 21 || std::memcmp(data, "{{log}}", 7) != 0) std::abort();
    std::string fault = tree_check::check_log_tree(tree);
    if (!fault.empty()) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        std::abort();
    }
    size_t records = (size - 7) / 14;
    size_t i = 0;
    for (const DirNode* n = tree; n; n = n->next, ++i) {
        const uint8_t* r = data + 7 + 14 * i;
        if (i >= records || n->level != r[0]) std::abort();
        size_t length = strnlen(reinterpret_cast<const char*>(r + 1), 12);
        if (std::strlen(n->name) != length || std::memcmp(n->name, r + 1, length) != 0) std::abort();
    }
    if (i != records) std::abort();
    free_dir_tree(tree);
    if (plat_live_blocks() != blocks) std::abort();
    return 0;
}
