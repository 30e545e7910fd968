// SPDX-License-Identifier: MIT
/* FAT disk images: $OSTREL_FIXTURES/floppy.img (1.44 MB FAT12) and
 * fat32.img (2 GB FAT32, 20,000 directories and 200,000 files), both made
 * by make_fixtures.  Warm runs, the repetitions of every way interleaved
 * at random and their medians compared:
 *   - `ostrel --tree` of the floppy as a whole process (its start-up, the
 *     image opened, the tree printed), against 20 ms, beside `ostrel
 *     --version`, a process that only starts;
 *   - the tree scan of fat32.img, build_dir_tree in this process (each
 *     repetition sets the machine up afresh and times its first scan) and
 *     `ostrel --tree` as a whole process, against `mdir -/ -a` (mtools),
 *     which lists every entry of the disk, measured in the same run: at
 *     most 1.5x;
 *   - the peak memory of a scan in a fresh process of each image: what
 *     the large disk takes beyond the floppy may not pass twice its tree's
 *     own nodes and 4 MiB, whatever the disk's size.
 * Prints the ratios and one line per target with PASS or MISS. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "lib/ostrel.h"
#include "platform/machine_hooks.h"
#include "platform/machine_setup.h"

namespace fs = std::filesystem;

namespace {

using namespace bench_support;

constexpr int DRIVE_D = 3;

std::string fixtures, floppy_image, fat32_image, ostrel_binary, self_binary;

/* The machine with the image as drive D: on one thread (an image drive
 * reads no host directory ahead). */
bool machine_on_image(const std::string& image) {
    const char* why = nullptr;
    std::string map = "C=" + fixtures + ";D=" + image;
    MachineOptions options;
    options.threads = 1;
    if (plat_machine_setup(map.c_str(), fixtures.c_str(), options, &why)) return true;
    std::fprintf(stderr, "machine set-up on %s failed: %s\n", image.c_str(), why ? why : "?");
    return false;
}

long count_nodes(const DirNode* tree) {
    long n = 0;
    for (; tree; tree = tree->next) ++n;
    return n;
}

/* `bench_fat_image --once IMAGE`: one scan in this fresh process; prints
 * its seconds, the peak memory, the nodes and the heap bytes the tree
 * holds. */
int run_once(const std::string& image) {
    if (!machine_on_image(image)) return 1;
    long before = plat_live_bytes();
    auto start = std::chrono::steady_clock::now();
    DirNode* tree = build_dir_tree(DRIVE_D);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long peak = own_peak_kib(), nodes = count_nodes(tree), bytes = plat_live_bytes() - before;
    free_dir_tree(tree);
    plat_machine_shutdown();
    std::printf("%.6f %ld %ld %ld\n", seconds, peak, nodes, bytes);
    return nodes > 1 ? 0 : 1;
}

struct Once {
    bool ok = false;
    long peak_kib = 0, nodes = 0, tree_bytes = 0;
};

/* The largest peak of three scans in a fresh process each. */
Once once_peak(const std::string& image) {
    Once best;
    for (int run = 0; run < 3; ++run) {
        std::string command = self_binary + " --once '" + image + "'";
        std::FILE* out = popen(command.c_str(), "r");
        Once got;
        double seconds = 0;
        got.ok = out && std::fscanf(out, "%lf %ld %ld %ld", &seconds, &got.peak_kib, &got.nodes, &got.tree_bytes) == 4;
        if (out && pclose(out) != 0) got.ok = false;
        if (!got.ok) return Once{};
        best.ok = true;
        best.nodes = got.nodes;
        best.tree_bytes = got.tree_bytes;
        best.peak_kib = std::max(best.peak_kib, got.peak_kib);
    }
    return best;
}

/* True the first time a benchmark runs: that repetition runs its way once
 * untimed first, so that every way reads from a warm page cache. */
bool first_run(const std::string& name) {
    static std::vector<std::string> warmed;
    if (std::find(warmed.begin(), warmed.end(), name) != warmed.end()) return false;
    warmed.push_back(name);
    return true;
}

void bench_command(benchmark::State& state, const std::string& name, const Command& command) {
    if (first_run(name) && !run_child(command).ok) return state.SkipWithError("the command failed");
    for (auto _ : state) {
        if (!run_child(command).ok) return state.SkipWithError("the command failed");
    }
}

void bench_scan(benchmark::State& state, const std::string& image) {
    if (!machine_on_image(image)) return state.SkipWithError("machine set-up failed");
    long nodes = 0;
    if (first_run(image)) free_dir_tree(build_dir_tree(DRIVE_D));
    for (auto _ : state) {
        DirNode* tree = build_dir_tree(DRIVE_D);
        nodes = count_nodes(tree);
        free_dir_tree(tree);
    }
    plat_machine_shutdown();
    state.counters["nodes"] = static_cast<double>(nodes);
}

int repetitions() {
    const char* text = std::getenv("OSTREL_BENCH_REPS");
    return text && std::atoi(text) > 0 ? std::atoi(text) : 7;
}

void register_all() {
    auto add = [](const std::string& name, int iterations, auto run) {
        benchmark::RegisterBenchmark(name.c_str(), run)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations)
            ->Repetitions(repetitions())->ReportAggregatesOnly();
    };
    Command floppy_tree{{ostrel_binary, "--tree", floppy_image}, false};
    Command fat32_tree{{ostrel_binary, "--tree", fat32_image}, false};
    Command mdir{{"mdir", "-/", "-a", "-i", fat32_image, "::/"}, false};
    Command version{{ostrel_binary, "--version"}, false};
    add("floppy/ostrel_tree", 5, [floppy_tree](benchmark::State& s) { bench_command(s, "floppy", floppy_tree); });
    add("ostrel_version", 5, [version](benchmark::State& s) { bench_command(s, "version", version); });
    add("fat32/mdir", 1, [mdir](benchmark::State& s) { bench_command(s, "mdir", mdir); });
    add("fat32/ostrel_tree", 1, [fat32_tree](benchmark::State& s) { bench_command(s, "fat32", fat32_tree); });
    add("fat32/build_dir_tree", 1, [](benchmark::State& s) { bench_scan(s, fat32_image); });
}

void print_target(const std::string& what, const std::string& value, const std::string& threshold, bool pass) {
    std::printf("target %s: %s, %s: %s\n", what.c_str(), value.c_str(), threshold.c_str(), pass ? "PASS" : "MISS");
}

/* top / bottom, judged as printed; nothing when either was not measured. */
void ratio_target(const RatioReporter& r, const std::string& top, const std::string& bottom, double limit) {
    auto a = r.times.find(top), b = r.times.find(bottom);
    if (a == r.times.end() || b == r.times.end() || b->second <= 0) return;
    double ratio = std::round(a->second / b->second * 100) / 100;
    char value[32], threshold[32];
    std::snprintf(value, sizeof value, "%.2fx", ratio);
    std::snprintf(threshold, sizeof threshold, "at most %.2fx", limit);
    print_target(top + " / " + bottom, value, threshold, ratio <= limit);
}

void floppy_target(const RatioReporter& r) {
    auto t = r.times.find("floppy/ostrel_tree");
    if (t == r.times.end()) return;
    char value[32];
    std::snprintf(value, sizeof value, "%.1f ms", t->second);
    print_target("floppy/ostrel_tree (a whole process)", value, "below 20 ms", t->second < 20.0);
    auto start = r.times.find("ostrel_version");
    if (start != r.times.end())
        std::printf("of which the start-up of a process that only prints its version (the libraries it loads): "
                    "%.1f ms\n", start->second);
}

/* The large disk's scan may take beyond the floppy's no more than twice
 * its tree's own heap and 4 MiB: nothing of the disk is kept but the tree
 * and what the walk down one path holds. */
void memory_target() {
    Once small = once_peak(floppy_image), large = once_peak(fat32_image);
    if (!small.ok || !large.ok) {
        std::printf("peak memory not measured: a scan in a fresh process failed\n");
        return;
    }
    double mib = 1024.0, growth = static_cast<double>(large.peak_kib - small.peak_kib) / mib;
    double tree = static_cast<double>(large.tree_bytes) / (1 << 20), limit = 2 * tree + 4;
    std::printf("peak memory of a scan: floppy %.1f MiB (%ld nodes), fat32 %.1f MiB (%ld nodes, their heap %.1f MiB), "
                "images of %.1f and %.0f MiB\n",
                static_cast<double>(small.peak_kib) / mib, small.nodes, static_cast<double>(large.peak_kib) / mib,
                large.nodes, tree, static_cast<double>(fs::file_size(floppy_image)) / (1 << 20),
                static_cast<double>(fs::file_size(fat32_image)) / (1 << 20));
    char value[32], threshold[96];
    std::snprintf(value, sizeof value, "%.1f MiB", growth);
    std::snprintf(threshold, sizeof threshold, "at most %.1f MiB (2 x the tree's %.1f MiB + 4 MiB)", limit, tree);
    print_target("peak memory of the fat32 scan beyond the floppy's", value, threshold, growth <= limit);
}

}  // namespace

int main(int argc, char** argv) {
    const char* base = std::getenv("OSTREL_FIXTURES");
    fixtures = base && *base ? base : "";
    floppy_image = fixtures + "/floppy.img";
    fat32_image = fixtures + "/fat32.img";
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0) return run_once(argv[2]);
    std::vector<char*> args = with_interleaving(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    if (fixtures.empty() || !fs::is_regular_file(floppy_image) || !fs::is_regular_file(fat32_image)) {
        std::printf("bench_fat_image skipped: no $OSTREL_FIXTURES/floppy.img and fat32.img "
                    "(make fixtures FIXTURES=DIR makes them)\n");
        return 0;
    }
    std::error_code ec;
    self_binary = fs::read_symlink("/proc/self/exe", ec);
    ostrel_binary = fs::path(self_binary).parent_path() / "ostrel";
    if (ec || !fs::is_regular_file(ostrel_binary)) {
        std::printf("bench_fat_image skipped: no ostrel beside this program\n");
        return 0;
    }
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    if (!run_child({{"mdir", "-/", "-a", "-i", fat32_image, "::/"}, false}).ok)
        std::printf("mdir (Debian mtools) does not list fat32.img: its baseline is skipped\n");
    print_cores();
    std::printf("warm: medians of %d repetitions per way (OSTREL_BENCH_REPS)\n", repetitions());
    register_all();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("fat32 build_dir_tree / mdir", "fat32/build_dir_tree", "fat32/mdir", "the scan in this process");
    reporter.print_ratio("fat32 ostrel --tree / mdir", "fat32/ostrel_tree", "fat32/mdir", "both whole processes");
    print_cores();
    floppy_target(reporter);
    ratio_target(reporter, "fat32/build_dir_tree", "fat32/mdir", 1.5);
    ratio_target(reporter, "fat32/ostrel_tree", "fat32/mdir", 1.5);
    memory_target();
    benchmark::Shutdown();
    return 0;
}
