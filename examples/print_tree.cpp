// SPDX-License-Identifier: MIT
/* An example program built against the installed Ostrel library: prints
 * the directory tree of a drive (the current one, or the letter given) as
 * the library scans it, one directory a line with its box-drawing prefix.
 * The drives are the emulated machine's: set OSTREL_DRIVES to choose them,
 * e.g. OSTREL_DRIVES='C=/srv/data' print_tree C. */
#include <ostrel/disk.h>
#include <ostrel/machine_setup.h>
#include <ostrel/ostrel.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

namespace {

/* The CP437 box-drawing bytes of a tree prefix in UTF-8. */
void put_prefix(const char* prefix) {
    for (const char* p = prefix; *p; ++p) {
        switch (static_cast<unsigned char>(*p)) {
        case 0xC7: std::fputs("\u255f", stdout); break;
        case 0xC4: std::fputs("\u2500", stdout); break;
        case 0xD3: std::fputs("\u2559", stdout); break;
        case 0xBA: std::fputs("\u2551", stdout); break;
        default: std::putchar(*p); break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* why = nullptr;
    if (!plat_machine_init(&why)) {
        std::fprintf(stderr, "print_tree: %s\n", why);
        return 1;
    }
    int drive = sys_get_drive();
    if (argc > 1) drive = std::toupper(static_cast<unsigned char>(argv[1][0])) - 'A';
    DirNode* tree = build_dir_tree(drive);
    if (tree == nullptr) {
        std::fprintf(stderr, "print_tree: cannot scan drive %c: (error %d)\n", 'A' + drive, errno);
        return 1;
    }
    for (const DirNode* n = tree; n != nullptr; n = n->next) {
        put_prefix(tree_prefix(n));
        std::printf("%s\n", n->name);
    }
    free_dir_tree(tree);
    return 0;
}
