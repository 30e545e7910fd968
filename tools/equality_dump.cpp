// SPDX-License-Identifier: MIT
/* Writes what the library gives for one directory tree, so that a change
 * of the platform or library can be shown to change no output: the tree
 * scan (index, level, parent, next sibling, drawn prefix, name per node),
 * the find output of every directory of the tree with the masks 0x3F and
 * 0x10 (name, attributes, size, date and time), the directory list of every
 * directory, the tree log's bytes and the tree read back from it.
 * The tree is drive C:, the log goes to drive D: (a directory of the output,
 * so the tree stays as it is).  Files with dates come twice: as found and
 * without dates and times (*.undated.txt), which do not depend on when the
 * tree was made.  The machine has the threads OSTREL_THREADS gives, as
 * for the program, so that runs with different counts can be compared;
 * the count is printed on stdout.
 * scripts/equality.sh digests and compares them. */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <unordered_map>

#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine/base/worker_pool.h"
#include "platform/machine_hooks.h"

namespace {

constexpr int DRIVE_C = 2;

/* The dated file and its undated twin; dated() text goes to the first only. */
struct TwinFiles {
    std::FILE* dated;
    std::FILE* undated;
};

void both(const TwinFiles& out, const std::string& text) {
    std::fputs(text.c_str(), out.dated);
    std::fputs(text.c_str(), out.undated);
}

void dated(const TwinFiles& out, const std::string& text) { std::fputs(text.c_str(), out.dated); }

std::string format(const char* pattern, long long a, long long b = 0, long long c = 0) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

/* One line per node; parents and siblings by index in the list (-1 for
 * none, -2 for a link out of the list). */
void write_tree(std::FILE* out, const DirNode* tree) {
    std::unordered_map<const DirNode*, long> index{{nullptr, -1}};
    long count = 0;
    for (const DirNode* n = tree; n; n = n->next) index[n] = count++;
    auto index_of = [&index](const DirNode* n) { return index.count(n) ? index[n] : -2L; };
    count = 0;
    for (const DirNode* n = tree; n; n = n->next)
        std::fprintf(out, "%ld %d %ld %ld %s%.15s\n", count++, n->level, index_of(n->parent),
                     index_of(n->next_sibling), tree_prefix(n), n->name);
}

/* Every entry the find calls give for dir with mask, then the errno that
 * ended the search. */
void write_find(const TwinFiles& out, const std::string& dir, int mask) {
    both(out, "== " + dir + format(" mask %02llX\n", mask));
    FindBlock block{};
    errno = 0;
    std::string pattern = dir + "*.*";
    for (int rc = sys_find_first(pattern.c_str(), mask, &block); rc == 0; rc = sys_find_next(&block)) {
        both(out, std::string(block.name, strnlen(block.name, sizeof block.name)) +
                      format(" %02llX %lld", block.attrib, block.size));
        dated(out, format(" %04lld-%02lld-%02lld", 1980 + (block.wr_date >> 9), (block.wr_date >> 5) & 0x0F,
                          block.wr_date & 0x1F) +
                       format(" %02lld:%02lld:%02lld", block.wr_time >> 11, (block.wr_time >> 5) & 0x3F,
                              (block.wr_time & 0x1F) * 2));
        both(out, "\n");
    }
    both(out, format("end errno %lld\n", errno));
}

void write_list(const TwinFiles& out, const std::string& dir) {
    both(out, "== " + dir + "\n");
    errno = 0;
    FileEntry* head = build_dir_list((dir + "*.*").c_str(), 0x3F);
    if (!head) both(out, format("no list, errno %lld\n", errno));
    for (const FileEntry* e = head; e; e = e->next) {
        both(out, std::string(e->name) + "|" + e->ext + "|" + attr_text(e) + format("|%lld", e->size));
        dated(out, std::string("|") + e->time_text + "|" + e->date_text);
        both(out, "\n");
    }
    free_dir_list(head);
}

/* The log's bytes as the platform reads them back. */
bool copy_log(const char* dos_path, const std::string& host_copy) {
    SysFile* in = sys_fopen(dos_path, "rb");
    std::FILE* out = std::fopen(host_copy.c_str(), "wb");
    bool ok = in && out;
    char buffer[16384];
    for (size_t n; ok && (n = sys_fread(buffer, 1, sizeof buffer, in)) > 0;) ok = std::fwrite(buffer, 1, n, out) == n;
    if (in) sys_fclose(in);
    if (out && std::fclose(out) != 0) ok = false;
    return ok;
}

struct Outputs {
    std::string dir;
    std::FILE* open(const char* name) const { return std::fopen((dir + "/" + name).c_str(), "wb"); }
};

bool dump(const Outputs& outputs) {
    DirNode* tree = build_dir_tree(DRIVE_C);
    if (!tree) {
        std::fprintf(stderr, "the tree scan failed (errno %d)\n", errno);
        return false;
    }
    std::FILE* tree_file = outputs.open("tree.txt");
    TwinFiles find{outputs.open("find.txt"), outputs.open("find.undated.txt")};
    TwinFiles list{outputs.open("list.txt"), outputs.open("list.undated.txt")};
    bool ok = tree_file && find.dated && find.undated && list.dated && list.undated;
    if (ok) {
        write_tree(tree_file, tree);
        for (const DirNode* n = tree; n; n = n->next) {
            const char* path = node_path(n, DRIVE_C);  // what the program can list
            if (!path) {
                both(find, std::string("== path too long: ") + n->name + "\n");
                continue;
            }
            std::string dir = path;
            write_find(find, dir, 0x3F);
            write_find(find, dir, 0x10);
            write_list(list, dir);
        }
    }
    for (std::FILE* f : {tree_file, find.dated, find.undated, list.dated, list.undated})
        if (f && std::fclose(f) != 0) ok = false;

    const char log[] = "D:\\TREE.LOG";
    if (ok && write_tree_log(log, tree, DRIVE_C) != 1) {
        std::fprintf(stderr, "write_tree_log failed (errno %d)\n", errno);
        ok = false;
    }
    free_dir_tree(tree);
    if (!ok) return false;
    DirNode* read_back = read_tree_log(log, DRIVE_C);
    std::FILE* log_tree = outputs.open("logtree.txt");
    if (log_tree) {
        write_tree(log_tree, read_back);
        ok = std::fclose(log_tree) == 0;
    }
    free_dir_tree(read_back);
    ok = ok && log_tree && copy_log(log, outputs.dir + "/log.bin") && sys_remove(log) == 0;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TREE-DIR OUTPUT-DIR\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string tree = fs::absolute(argv[1], ec).string();
    Outputs outputs{fs::absolute(argv[2], ec).string()};
    std::string log_drive = outputs.dir + "/drive-d";
    fs::create_directories(log_drive, ec);
    if (ec || !fs::is_directory(tree)) {
        std::fprintf(stderr, "%s: no tree at %s or no output directory %s\n", argv[0], argv[1], argv[2]);
        return 2;
    }
    MachineOptions options;
    std::string message;
    if (!worker_threads_setting(std::getenv("OSTREL_THREADS"), &options.threads, &message)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], message.c_str());
        return 2;
    }
    const char* why = nullptr;
    std::string map = "C=" + tree + ";D=" + log_drive;
    if (!plat_machine_setup(map.c_str(), tree.c_str(), options, &why)) {
        std::fprintf(stderr, "%s: machine set-up failed: %s\n", argv[0], why ? why : "?");
        return 1;
    }
    std::printf("threads %d\n", worker_pool_size());  /* the script checks the count it asked for */
    bool ok = dump(outputs);
    fs::remove(log_drive, ec);
    return ok ? 0 : 1;
}
