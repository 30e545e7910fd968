/* Tree scan speed and size over $OSTREL_FIXTURES/big (20,000 directories,
 * 200,000 files): build_dir_tree against an in-process getdents64 + d_type
 * walk of the same tree that reads each directory whole before descending
 * (the scan's own order), and against `find DIR -type d`, all in one run;
 * write_tree_log and read_tree_log of the scanned tree against the scan.
 * Prints the ratios and the heap bytes per node.  The baselines talk to the
 * host directly, which is why this file includes host headers. */
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/ostrel.h"
#include "platform/disk.h"

namespace fs = std::filesystem;

namespace {

std::string fixture;
std::string log_dir;  // drive D:, where the log goes (the fixture stays as made)
DirNode* scanned = nullptr;

bool set_up_machine() {
    const char* why = nullptr;
    std::string map = "C=" + fixture + ";D=" + log_dir;
    if (plat_machine_setup(map.c_str(), fixture.c_str(), MachineOptions{}, &why)) return true;
    std::fprintf(stderr, "machine set-up failed: %s\n", why ? why : "?");
    return false;
}

/* Directories below fd, read whole, then descended into; d_type answers
 * for everything but DT_UNKNOWN. */
long walk(int fd) {
    char buffer[32768];
    std::vector<std::string> subdirs;
    for (;;) {
        ssize_t n = getdents64(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            auto* d = reinterpret_cast<struct dirent64*>(buffer + off);
            off += d->d_reclen;
            if (d->d_name[0] == '.' && (d->d_name[1] == '\0' || (d->d_name[1] == '.' && d->d_name[2] == '\0'))) continue;
            unsigned char type = d->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
            }
            if (type == DT_DIR) subdirs.emplace_back(d->d_name);
        }
    }
    long count = static_cast<long>(subdirs.size());
    for (const std::string& name : subdirs) {
        int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        count += walk(sub);
        close(sub);
    }
    return count;
}

void bench_getdents64(benchmark::State& state) {
    long dirs = 0;
    for (auto _ : state) {
        int fd = open(fixture.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dirs = walk(fd);
        close(fd);
        benchmark::DoNotOptimize(dirs);
    }
    state.counters["dirs"] = static_cast<double>(dirs);
}

void bench_find_type_d(benchmark::State& state) {
    std::string command = "find '" + fixture + "' -type d >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("find failed");
            return;
        }
    }
}

long count_nodes(const DirNode* tree) {
    long n = 0;
    for (; tree; tree = tree->next) ++n;
    return n;
}

void bench_scan(benchmark::State& state) {
    long nodes = 0;
    for (auto _ : state) {
        DirNode* tree = build_dir_tree(2);
        nodes = count_nodes(tree);
        free_dir_tree(tree);
    }
    state.counters["nodes"] = static_cast<double>(nodes);
}

void bench_write_log(benchmark::State& state) {
    for (auto _ : state) {
        if (write_tree_log("D:\\TREE.LOG", scanned, 2) != 1) {
            state.SkipWithError("write_tree_log failed");
            return;
        }
    }
    state.counters["nodes"] = static_cast<double>(count_nodes(scanned));
}

void bench_read_log(benchmark::State& state) {
    long nodes = 0;
    for (auto _ : state) {
        DirNode* tree = read_tree_log("D:\\TREE.LOG", 2);
        nodes = count_nodes(tree);
        free_dir_tree(tree);
    }
    state.counters["nodes"] = static_cast<double>(nodes);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void print_ratio(const RatioReporter& r, const char* what, const char* top, const char* bottom, const char* target) {
    auto a = r.times.find(top);
    auto b = r.times.find(bottom);
    if (a == r.times.end() || b == r.times.end() || b->second <= 0) return;
    std::printf("ratio %s: %.2fx (%s)\n", what, a->second / b->second, target);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* base = std::getenv("OSTREL_FIXTURES");
    fixture = base && *base ? std::string(base) + "/big" : std::string();
    if (fixture.empty() || !fs::is_directory(fixture)) {
        std::printf("bench_tree skipped: no $OSTREL_FIXTURES/big (make it with make_fixtures.sh DIR and set OSTREL_FIXTURES=DIR)\n");
        return 0;
    }
    std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/ostrel-bench-tree-XXXXXX";
    if (!mkdtemp(pattern.data())) return 1;
    log_dir = pattern;
    if (!set_up_machine()) return 1;

    // Heap per node on the first scan, and on a rescan once the first
    // tree is freed (the usual life of a drive's tree).
    long before = plat_live_bytes();
    scanned = build_dir_tree(2);
    long nodes = count_nodes(scanned);
    double first_bytes = static_cast<double>(plat_live_bytes() - before);
    free_dir_tree(scanned);
    before = plat_live_bytes();
    scanned = build_dir_tree(2);
    double rescan_bytes = static_cast<double>(plat_live_bytes() - before);

    benchmark::RegisterBenchmark("getdents64_walk", bench_getdents64)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("find_type_d", bench_find_type_d)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("build_dir_tree", bench_scan)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("write_tree_log", bench_write_log)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("read_tree_log", bench_read_log)->Unit(benchmark::kMillisecond);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    if (nodes > 0) {
        std::printf("tree nodes: %ld, heap bytes per node: %.1f first scan, %.1f rescan (target <= 64)\n", nodes,
                    first_bytes / static_cast<double>(nodes), rescan_bytes / static_cast<double>(nodes));
    }
    print_ratio(reporter, "build_dir_tree / getdents64 walk", "build_dir_tree", "getdents64_walk", "target <= 1.3x");
    print_ratio(reporter, "build_dir_tree / find -type d", "build_dir_tree", "find_type_d", "for comparison");
    print_ratio(reporter, "build_dir_tree / write_tree_log", "build_dir_tree", "write_tree_log", "target >= 20x");
    print_ratio(reporter, "build_dir_tree / read_tree_log", "build_dir_tree", "read_tree_log", "target >= 20x");
    benchmark::Shutdown();
    free_dir_tree(scanned);
    std::error_code ec;
    fs::remove_all(log_dir, ec);
    return 0;
}
