// SPDX-License-Identifier: MIT
/* make_fixtures DIR [--seed N] [--small] [SET...]: the trees the benchmarks and
 * scripts/equality.sh read, the same names and shape on every run with the
 * same seed (a generator of its own: no library's random numbers, whose
 * sequences may differ between versions).  SET is one of
 *   wide  one directory: 500 sub-directories and 20,000 empty files, about
 *         70% upper-case 8.3 names, the rest long or mixed-case names with
 *         blanks and dots, which need aliases;
 *   deep  60 directories one inside the other, short names, 3 files in each;
 *   big   20,000 directories below big/ and 200,000 empty files: fan-out 2
 *         to 30 (mostly small), at most 12 levels, names mostly 8.3;
 *   huge  the same shape with 200,000 directories and 1,000,000 files;
 *   floppy  floppy.img, a 1.44 MB FAT12 disk labelled UTILITIES: 20
 *         directories, at most 3 levels, 153 files of up to 12 KB, 8.3 names,
 *         a hidden system file in the root;
 *   fat32 fat32.img, a 2 GB FAT32 disk (sparse) labelled BIGDISK: the big
 *         shape with 8.3 names only, the files empty; with --small a tenth
 *         of it (2,000 directories, 20,000 files), for a quick test.
 * The images are made with mkfs.fat and mtools (dosfstools, mtools) from a
 * host tree made beside them and removed afterwards.
 * Without SET: wide, deep and big.  Each set is made as DIR/.SET.partial
 * and renamed to DIR/SET once whole, so a run cut short leaves no tree that
 * looks complete; an older DIR/SET is removed first. */
#include <algorithm>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace {

/* splitmix64: small, fast, and fixed by its definition. */
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }
    template <size_t N>
    const char* pick(const char* const (&table)[N]) {
        return table[below(N)];
    }
};

const char SHORT_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
const char MIXED_CHARS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const char* const EXTENSIONS[] = {"C",   "H",   "CPP", "ASM", "TXT", "DOC", "EXE", "COM", "SYS", "BAT", "DAT", "INI",
                                  "CFG", "BAK", "LIB", "OBJ", "PRG", "MAP", "LST", "OVL", "BIN", "HLP", "FON", "PIF"};
const char* const DIR_WORDS[] = {"SOURCE", "HEADERS", "DOCS",    "TOOLS",   "SYSTEM",  "DRIVERS", "FONTS",   "GAMES",
                                 "UTILS",  "TEMP",    "BACKUP",  "ARCHIVE", "REPORTS", "LETTERS", "PROJECT", "DATA",
                                 "CONFIG", "SCRIPTS", "LIBRARY", "MODULES", "TESTS",   "BUILD",   "RELEASE", "DEBUG",
                                 "ASSETS", "IMAGES",  "SOUNDS",  "MUSIC",   "OFFICE",  "MAIL",    "NETWORK", "PRINT",
                                 "SETUP",  "INSTALL", "HELP",    "SAMPLES", "EXTRAS",  "OLD",     "NEW",     "MISC"};
const char* const PHRASES[] = {"Annual Report", "meeting notes",     "Photo Album",      "Shared Documents",
                               "project plan",  "Quarterly Figures", "draft copy",       "Customer List",
                               "old backups",   "Install Files",     "Downloaded Items", "Saved Games",
                               "temp files",    "Web Pages",         "My Music"};
const char* const LONG_EXTENSIONS[] = {"html", "jpeg", "json", "tar.gz", "Mp3", "docx", "yaml", "backup"};

std::string chars_from(Random& r, const char* set, size_t set_size, size_t min, size_t max) {
    std::string text;
    size_t length = min + r.below(max - min + 1);
    for (size_t i = 0; i < length; ++i) text += set[r.below(set_size)];
    return text;
}

/* An upper-case 8.3 name, with an extension when asked. */
std::string short_name(Random& r, bool extension) {
    std::string name = chars_from(r, SHORT_CHARS, sizeof SHORT_CHARS - 1, 1, 8);
    if (extension) name += std::string(".") + r.pick(EXTENSIONS);
    return name;
}

/* A name no 8.3 name can hold: blanks, several dots, mixed case, length. */
std::string long_name(Random& r) {
    std::string name;
    switch (r.below(3)) {
    case 0: name = std::string(r.pick(PHRASES)) + " " + chars_from(r, MIXED_CHARS, 62, 1, 4); break;
    case 1:
        name = chars_from(r, MIXED_CHARS, 62, 1, 6);
        for (size_t parts = 1 + r.below(3); parts > 0; --parts) name += "." + chars_from(r, MIXED_CHARS, 62, 1, 6);
        break;
    default: name = chars_from(r, MIXED_CHARS, 62, 9, 36); break;
    }
    if (r.chance(0.4)) name += std::string(".") + r.pick(LONG_EXTENSIONS);
    return name;
}

bool is_short_name(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    auto plain = [](const std::string& part) { return part.find_first_not_of(SHORT_CHARS) == std::string::npos; };
    return !base.empty() && base.size() <= 8 && ext.size() <= 3 && plain(base) && plain(ext) &&
           (dot == std::string::npos || !ext.empty());
}

/* The names in one directory, unique without regard to case, as on the
 * emulated machine. */
struct NameSet {
    std::unordered_set<std::string> upper;
    bool take(const std::string& name) {
        std::string key = name;
        for (char& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return upper.insert(key).second;
    }
};

template <class Make>
std::string unique_name(NameSet& taken, Make make) {
    for (;;) {
        std::string name = make();
        if (taken.take(name)) return name;
    }
}

struct Counts {
    long dirs = 0, files = 0, short_names = 0, depth = 0;
};

void fail(const std::string& what, const std::error_code& ec) {
    std::fprintf(stderr, "make_fixtures: %s: %s\n", what.c_str(), ec.message().c_str());
    std::exit(1);
}

void make_dir(const std::string& path, Counts& counts) {
    std::error_code ec;
    if (!fs::create_directory(path, ec)) fail("cannot make " + path, ec);
    ++counts.dirs;
}

void make_file(const std::string& path, Counts& counts) {
    std::FILE* f = std::fopen(path.c_str(), "wx");
    if (f == nullptr || std::fclose(f) != 0)
        fail("cannot make " + path, std::error_code(errno, std::generic_category()));
    ++counts.files;
}

/* Entry names in one directory: `long_share` of them long names. */
std::string entry_name(Random& r, NameSet& taken, double long_share, bool file, Counts& counts) {
    std::string name = unique_name(taken, [&] { return r.chance(long_share) ? long_name(r) : short_name(r, file); });
    counts.short_names += is_short_name(name);
    return name;
}

void make_wide(Random& r, const std::string& root, Counts& counts) {
    NameSet taken;
    counts.depth = 1;
    for (int i = 0; i < 500; ++i) make_dir(root + "/" + entry_name(r, taken, 0.3, false, counts), counts);
    for (int i = 0; i < 20000; ++i) make_file(root + "/" + entry_name(r, taken, 0.3, true, counts), counts);
}

void make_deep(Random& r, const std::string& root, Counts& counts) {
    NameSet taken;  // the names in the directory the next level goes into
    std::string path = root;
    for (int level = 1; level <= 60; ++level) {
        path += "/" + unique_name(taken, [&] { return chars_from(r, SHORT_CHARS, 26, 3, 3); });
        make_dir(path, counts);
        counts.short_names += 1;
        counts.depth = level;
        taken = NameSet{};
        for (int i = 0; i < 3; ++i) make_file(path + "/" + entry_name(r, taken, 0.0, true, counts), counts);
    }
}

/* One directory of a generated tree; parents come before their children. */
struct TreeDir {
    size_t parent;
    int depth;
    std::string path;
    bool leaf = true;
};

/* A sub-directory name of a generated tree: a word or an 8.3 name, a
 * long name for long_share of them. */
std::string tree_dir_name(Random& r, NameSet& taken, double long_share) {
    return unique_name(taken, [&]() -> std::string {
        if (r.chance(long_share)) return long_name(r);
        return r.chance(0.5) ? std::string(r.pick(DIR_WORDS)) : short_name(r, false);
    });
}

/* The shape: open directories, picked at random, get 2 to 30 children
 * (from the cube of a uniform number, so few children are the common
 * case; plain arithmetic, no libm, so every machine grows the same tree) until
 * there are `dirs`; those at `max_depth` get none.  Each directory's names
 * start from `fresh` (names it may not use). */
std::vector<TreeDir> grow_tree(Random& r, const std::string& root, long dirs, int max_depth, double long_share,
                               const NameSet& fresh, std::vector<NameSet>& taken, Counts& counts) {
    std::vector<TreeDir> tree{{0, 0, root}};
    std::vector<size_t> open{0};
    taken.assign(1, fresh);
    while (static_cast<long>(tree.size()) - 1 < dirs && !open.empty()) {
        size_t at = r.below(open.size());
        size_t chosen = open[at];
        open[at] = open.back();
        open.pop_back();
        if (tree[chosen].depth >= max_depth) continue;
        double u = r.unit();
        long children = 2 + static_cast<long>(29.0 * u * u * u);
        children = std::min(children, dirs - (static_cast<long>(tree.size()) - 1));
        tree[chosen].leaf = false;
        for (long i = 0; i < children; ++i) {
            std::string name = tree_dir_name(r, taken[chosen], long_share);
            counts.short_names += is_short_name(name);
            tree.push_back({chosen, tree[chosen].depth + 1, tree[chosen].path + "/" + name});
            taken.push_back(fresh);
            open.push_back(tree.size() - 1);
            counts.depth = std::max<long>(counts.depth, tree.back().depth);
        }
    }
    return tree;
}

/* How many files each directory gets: shares of a weight (the fourth
 * power of a uniform number: most directories get few files, some many),
 * twice as much for a leaf, and what rounding leaves over at random. */
std::vector<long> spread_files(Random& r, const std::vector<TreeDir>& tree, long files) {
    std::vector<double> weight(tree.size());
    double total = 0;
    for (size_t i = 0; i < tree.size(); ++i) {
        double u = r.unit();
        total += weight[i] = u * u * u * u * (tree[i].leaf ? 2 : 1);
    }
    std::vector<long> share(tree.size());
    long given = 0;
    for (size_t i = 0; i < tree.size(); ++i)
        given += share[i] = static_cast<long>(static_cast<double>(files) * weight[i] / total);
    for (; given < files; ++given) ++share[r.below(share.size())];
    return share;
}

void make_tree(Random& r, const std::string& root, long dirs, long files, Counts& counts) {
    std::vector<NameSet> taken;
    std::vector<TreeDir> tree = grow_tree(r, root, dirs, 12, 0.15, NameSet{}, taken, counts);
    if (static_cast<long>(tree.size()) - 1 != dirs) fail("the tree stopped growing", std::error_code());
    for (size_t i = 1; i < tree.size(); ++i) make_dir(tree[i].path, counts);
    std::vector<long> share = spread_files(r, tree, files);
    for (size_t i = 0; i < tree.size(); ++i)
        for (long k = 0; k < share[i]; ++k)
            make_file(tree[i].path + "/" + entry_name(r, taken[i], 0.15, true, counts), counts);
}

/* Each set draws from a stream of its own, so making one set alone gives
 * the same tree as making it with the others. */
uint64_t set_seed(uint64_t seed, const std::string& set) {
    uint64_t h = 1469598103934665603ull;
    for (char c : set) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return seed ^ h;
}

/* ---- disk images ----------------------------------------------------- */

/* A FAT image set: its tree (8.3 names only, as a DOS disk holds them),
 * the image's size, FAT type and label.  Files get up to max_file_bytes
 * of text (four in five of them), none when 0. */
struct ImageShape {
    long dirs, files;
    int max_depth;
    off_t bytes;
    const char* fat;
    const char* label;
    size_t max_file_bytes;
};
const ImageShape FLOPPY = {20, 150, 3, 1474560, "12", "UTILITIES", 12000};
const ImageShape FAT32 = {20000, 200000, 12, off_t{2} << 30, "32", "BIGDISK", 0};

/* Files in the floppy's root that carry attributes besides archive. */
struct SystemFile {
    const char* name;
    std::vector<std::string> attributes;  /* mattrib's flags */
};
const SystemFile SYSTEM_FILES[] = {{"SYSTEM.SYS", {"+h", "+s", "+r"}}, {"CONFIG.SYS", {"+r"}}, {"AUTOEXEC.BAT", {"-a"}}};

void write_file(const std::string& path, size_t bytes, Counts& counts) {
    std::FILE* f = std::fopen(path.c_str(), "wx");
    static const char line[] = "REM a line of text in a file on the disk\r\n";
    for (size_t at = 0; f && at < bytes; at += sizeof line - 1)
        std::fwrite(line, 1, std::min(sizeof line - 1, bytes - at), f);
    if (f == nullptr || std::fclose(f) != 0)
        fail("cannot make " + path, std::error_code(errno, std::generic_category()));
    ++counts.files;
}

/* A date in the 1990s, at an even second (a FAT time's step). */
void set_time(Random& r, const std::string& path) {
    struct timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(631152000 + 2 * r.below(157680000));
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        fail("cannot date " + path, std::error_code(errno, std::generic_category()));
}

/* Names a DOS disk cannot hold: its devices (with any extension). */
const char* const DEVICE_NAMES[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                    "LPT1", "LPT2", "LPT3", "LPT4", "CLOCK$"};

bool device_name(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    return std::any_of(std::begin(DEVICE_NAMES), std::end(DEVICE_NAMES), [&](const char* d) { return base == d; });
}

/* The host tree to copy onto the image. */
void make_image_tree(Random& r, const std::string& root, const ImageShape& shape, Counts& counts) {
    std::vector<NameSet> taken;
    NameSet fresh;
    fresh.take("-");  /* mcopy leaves out a directory of that name */
    for (const char* d : DEVICE_NAMES) fresh.take(d);
    std::vector<TreeDir> tree = grow_tree(r, root, shape.dirs, shape.max_depth, 0.0, fresh, taken, counts);
    if (static_cast<long>(tree.size()) - 1 != shape.dirs) fail("the tree stopped growing", std::error_code());
    for (size_t i = 1; i < tree.size(); ++i) make_dir(tree[i].path, counts);
    if (shape.max_file_bytes > 0)
        for (const SystemFile& f : SYSTEM_FILES)
            if (taken[0].take(f.name)) {
                write_file(root + "/" + f.name, 64 + r.below(400), counts);
                set_time(r, root + "/" + f.name);
            }
    std::vector<long> share = spread_files(r, tree, shape.files);
    for (size_t i = 0; i < tree.size(); ++i)
        for (long k = 0; k < share[i]; ++k) {
            std::string name;
            do name = entry_name(r, taken[i], 0.0, true, counts);
            while (device_name(name));
            std::string path = tree[i].path + "/" + name;
            size_t bytes = shape.max_file_bytes > 0 && r.chance(0.8) ? r.below(shape.max_file_bytes) : 0;
            write_file(path, bytes, counts);
            set_time(r, path);
        }
    for (size_t i = tree.size(); i-- > 1;) set_time(r, tree[i].path);
}

/* Runs a tool (no shell) with its output dropped; its messages stay. */
void run_tool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int status = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) fail("cannot run " + args[0], std::error_code(spawned, std::generic_category()));
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(args[0] + " failed", std::error_code(EIO, std::generic_category()));
}

/* The image, sparse: mkfs.fat, then the tree copied on with mtools
 * (dates kept), the root's attributes set, and fsck.fat's check.  The
 * names and shape are the same on every run; the order of the entries on
 * the disk follows the host's directory order. */
void fill_image(const std::string& image, const std::string& stage, const ImageShape& shape) {
    int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, shape.bytes) != 0 || close(fd) != 0)
        fail("cannot make " + image, std::error_code(errno, std::generic_category()));
    run_tool({"mkfs.fat", "-F", shape.fat, "-n", shape.label, "-i", "20261225", "--invariant", image});
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    setenv("MTOOLS_NO_VFAT", "1", 1);
    std::vector<std::string> copy = {"mcopy", "-s", "-m", "-i", image};
    std::vector<std::string> top;
    for (const fs::directory_entry& e : fs::directory_iterator(stage)) top.push_back(e.path().string());
    std::sort(top.begin(), top.end());
    copy.insert(copy.end(), top.begin(), top.end());
    copy.push_back("::/");
    run_tool(copy);
    if (shape.max_file_bytes > 0)
        for (const SystemFile& f : SYSTEM_FILES) {
            std::vector<std::string> args = {"mattrib", "-i", image};
            args.insert(args.end(), f.attributes.begin(), f.attributes.end());
            args.push_back(std::string("::/") + f.name);
            run_tool(args);
        }
    run_tool({"fsck.fat", "-n", image});
}

void make_image(const std::string& dir, const std::string& set, const ImageShape& shape, uint64_t seed) {
    std::string final_path = dir + "/" + set + ".img", partial = dir + "/." + set + ".img.partial";
    std::string stage = dir + "/." + set + ".files.partial";
    std::error_code ec;
    for (const std::string& old : {stage, partial}) {
        fs::remove_all(old, ec);
        if (ec) fail("cannot remove " + old, ec);
    }
    if (!fs::create_directory(stage, ec)) fail("cannot make " + stage, ec);
    Counts counts;
    Random r{set_seed(seed, set)};
    make_image_tree(r, stage, shape, counts);
    fill_image(partial, stage, shape);
    fs::rename(partial, final_path, ec);
    if (ec) fail("cannot rename " + partial, ec);
    fs::remove_all(stage, ec);
    std::printf("%s.img FAT%s, %lld bytes, label %s: %ld directories, %ld files, %ld levels\n", set.c_str(), shape.fat,
                static_cast<long long>(shape.bytes), shape.label, counts.dirs, counts.files, counts.depth);
}

void make_set(const std::string& dir, const std::string& set, uint64_t seed, bool small) {
    ImageShape image = set == "floppy" ? FLOPPY : FAT32;
    if (small && set == "fat32") {
        image.dirs /= 10;
        image.files /= 10;
    }
    if (set == "floppy" || set == "fat32") return make_image(dir, set, image, seed);
    std::string final_path = dir + "/" + set, partial = dir + "/." + set + ".partial";
    std::error_code ec;
    fs::remove_all(partial, ec);
    if (ec) fail("cannot remove " + partial, ec);
    if (!fs::create_directory(partial, ec)) fail("cannot make " + partial, ec);
    Counts counts;
    Random r{set_seed(seed, set)};
    if (set == "wide") make_wide(r, partial, counts);
    if (set == "deep") make_deep(r, partial, counts);
    if (set == "big") make_tree(r, partial, 20000, 200000, counts);
    if (set == "huge") make_tree(r, partial, 200000, 1000000, counts);
    fs::remove_all(final_path, ec);
    if (ec) fail("cannot remove " + final_path, ec);
    fs::rename(partial, final_path, ec);
    if (ec) fail("cannot rename " + partial, ec);
    std::printf("%-4s %ld directories, %ld files, %ld levels, %ld of the names 8.3 (the others need aliases)\n",
                set.c_str(), counts.dirs, counts.files, counts.depth, counts.short_names);
}

int usage() {
    std::fprintf(stderr, "usage: make_fixtures DIR [--seed N] [--small] [wide|deep|big|huge|floppy|fat32 ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string dir = argv[1];
    uint64_t seed = 20261222;
    std::vector<std::string> sets;
    bool small = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        char* end = nullptr;
        if (arg == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0') return usage();
        } else if (arg == "--small") {
            small = true;
        } else if (arg == "wide" || arg == "deep" || arg == "big" || arg == "huge" || arg == "floppy" ||
                   arg == "fat32") {
            sets.push_back(arg);
        } else {
            return usage();
        }
    }
    if (sets.empty()) sets = {"wide", "deep", "big"};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) fail("cannot make " + dir, ec);
    for (const std::string& set : sets) make_set(dir, set, seed, small);
    return 0;
}
