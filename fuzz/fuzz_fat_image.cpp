// SPDX-License-Identifier: MIT
/* Hostile FAT images: each input is the image file of drive A:, mounted
 * afresh; an image that mounts is scanned whole (build_dir_tree), each of
 * its directories listed and the first files of each read.  A damaged one
 * may fail any call, with a critical error that fails it, but never
 * crashes, hangs or keeps memory: the heap is back where it was after each
 * input.  The seed is a floppy made by mkfs.fat and mtools at start-up,
 * written into the first corpus directory named on the command line. */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"

static std::string work_dir;
static std::string image_file;
static std::string drive_map;

static void fail_every_call(unsigned, unsigned, const uint8_t*) {
    sys_fail_call(-1);
}

/* A small floppy with directories, a long name, attributes and a label,
 * made by the tools every image test uses; empty when they are missing. */
static std::string seed_image() {
    std::string image = work_dir + "/seed.img", file = work_dir + "/seed.txt";
    std::ofstream(file) << "seed file, a few bytes long\n";
    std::string q = "'" + image + "'";
    std::string script = "MTOOLS_SKIP_CHECK=1; export MTOOLS_SKIP_CHECK; mkfs.fat -C -n SEED " + q + " 64 &&"
                         " mmd -i " + q + " ::DIR ::DIR/SUB ::DIR/SUB/DEEP && mcopy -i " + q + " '" + file +
                         "' '::A long name.txt' && mcopy -i " + q + " '" + file + "' ::DIR/SUB/F.TXT &&"
                         " mattrib -i " + q + " +h +r ::DIR/SUB/F.TXT";
    if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) return "";
    std::ifstream in(image, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

/* The seed into the first corpus directory of the command line. */
static void plant_seed(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (argv[i][0] == '-' || stat(argv[i], &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        std::string seed = seed_image();
        if (!seed.empty()) std::ofstream(std::string(argv[i]) + "/mkfs-fat-floppy", std::ios::binary) << seed;
        return;
    }
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/ostrel-fuzz-fat-XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    work_dir = dir;
    image_file = dir + "/a.img";
    drive_map = "C=" + dir + ";A=" + image_file;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(work_dir, ec);
    });
    plant_seed(*argc, *argv);
    return 0;
}

/* Lists dir and reads the first few files of it, a few bytes each. */
static void visit(const char* dir) {
    std::string pattern = std::string(dir) + (dir[std::strlen(dir) - 1] == '\\' ? "" : "\\") + "*.*";
    FileEntry* list = build_dir_list(pattern.c_str(), 0x3F);
    int files = 0;
    for (const FileEntry* e = list; e && files < 4; e = e->next) {
        if (e->attr & (ATTR_DIRECTORY | ATTR_VOLUME)) continue;
        ++files;
        std::string ext = e->ext;
        while (!ext.empty() && ext.back() == ' ') ext.pop_back();
        std::string path = pattern.substr(0, pattern.size() - 3) + e->name + ext;
        if (SysFile* f = sys_fopen(path.c_str(), "rb")) {
            char buffer[256];
            while (sys_fread(buffer, 1, sizeof buffer, f) == sizeof buffer) {
            }
            sys_fclose(f);
        }
    }
    free_dir_list(list);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* out = std::fopen(image_file.c_str(), "wb");
    if (!out) std::abort();
    if (size && std::fwrite(data, size, 1, out) != 1) std::abort();
    std::fclose(out);

    if (!plat_machine_setup(drive_map.c_str(), work_dir.c_str(), MachineOptions{}, nullptr)) return 0;
    long blocks = plat_live_blocks();
    sys_set_critical_handler(fail_every_call);
    if (DirNode* tree = build_dir_tree(0)) {
        int dirs = 0;
        for (const DirNode* n = tree; n && dirs < 64; n = n->next, ++dirs) visit(node_path(n, 0));
        free_dir_tree(tree);
    }
    visit("A:\\");
    sys_set_critical_handler(nullptr);
    if (plat_live_blocks() != blocks) std::abort();
    return 0;
}
