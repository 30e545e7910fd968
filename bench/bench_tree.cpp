/* Tree scan speed and size over $OSTREL_FIXTURES/big (20,000 directories,
 * 200,000 files), and also .../huge (200,000 / 1,000,000) with
 * OSTREL_BENCH_HUGE=1: build_dir_tree against baselines measured in the
 * same run: an in-process getdents64 + d_type walk that reads each
 * directory whole before descending (the scan's own order), on one thread
 * and on all threads (a shared stack of directories still to read),
 * `find DIR -type d` and `fdfind -t d -H -I --no-ignore` when installed.
 * Warm, and cold when run as root (the page cache dropped before each run,
 * every run in a fresh process); the peak memory of each way in a fresh
 * process; write_tree_log and read_tree_log of the scanned tree against the
 * scan.  Prints the ratios and the heap bytes per node.  The baselines talk
 * to the host directly, which is why this file includes host headers. */
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"

namespace fs = std::filesystem;

namespace {

using namespace bench_support;

constexpr int OPEN_SUBDIR = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int DRIVE_C = 2;

/* One fixture tree and what its benchmarks keep. */
struct Tree {
    std::string name;      // "big", "huge"
    std::string path;
    DirNode* scanned;      // for the tree log benchmarks
};

std::deque<Tree> trees;
std::string log_dir;  // drive D:, where the log goes (the fixture stays as made); none in a fresh run

bool machine_on_tree(const std::string& path) {
    const char* why = nullptr;
    std::string map = "C=" + path + (log_dir.empty() ? "" : ";D=" + log_dir);
    if (plat_machine_setup(map.c_str(), path.c_str(), MachineOptions{}, &why)) return true;
    std::fprintf(stderr, "machine set-up failed: %s\n", why ? why : "?");
    return false;
}

/* The sub-directories of fd, read whole; d_type answers for everything
 * but DT_UNKNOWN. */
void read_subdirs(int fd, std::vector<std::string>& subdirs) {
    char buffer[32768];
    for (;;) {
        ssize_t n = getdents64(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            auto* d = reinterpret_cast<struct dirent64*>(buffer + off);
            off += d->d_reclen;
            if (is_dot_entry(d->d_name)) continue;
            unsigned char type = d->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
            }
            if (type == DT_DIR) subdirs.emplace_back(d->d_name);
        }
    }
}

/* One thread: the directories below fd, each read whole, then descended into. */
long walk(int fd) {
    std::vector<std::string> subdirs;
    read_subdirs(fd, subdirs);
    long count = static_cast<long>(subdirs.size());
    for (const std::string& name : subdirs) {
        int sub = openat(fd, name.c_str(), OPEN_SUBDIR);
        if (sub < 0) continue;
        count += walk(sub);
        close(sub);
    }
    return count;
}

/* All threads: each thread walks depth-first on a stack of its own and
 * hands its oldest (shallowest) entries to a shared stack while another
 * thread is idle.  A directory to read is named relative to its open
 * parent, which is closed once its last child is opened, so the open
 * handles stay few. */
struct OpenDir {
    int fd;
    explicit OpenDir(int handle) : fd(handle) {}
    OpenDir(const OpenDir&) = delete;
    OpenDir& operator=(const OpenDir&) = delete;
    ~OpenDir() { close(fd); }
};

struct ToRead {
    std::shared_ptr<OpenDir> parent;
    std::string name;
};

struct SharedWalk {
    std::mutex lock;
    std::condition_variable more;
    std::vector<ToRead> shared;
    std::atomic<long> unfinished{0};  // on any stack or being read
    std::atomic<int> idle{0};
    std::atomic<long> dirs{0};
};

/* One entry from the shared stack onto own; false once the walk is done. */
bool take_shared(SharedWalk& w, std::vector<ToRead>& own) {
    std::unique_lock<std::mutex> hold(w.lock);
    ++w.idle;
    w.more.wait(hold, [&w] { return !w.shared.empty() || w.unfinished == 0; });
    --w.idle;
    if (w.shared.empty()) return false;
    own.push_back(std::move(w.shared.back()));
    w.shared.pop_back();
    return true;
}

void share_walk(SharedWalk& w) {
    std::vector<ToRead> own;
    std::vector<std::string> subdirs;
    long found = 0;
    while (!own.empty() || take_shared(w, own)) {
        ToRead item = std::move(own.back());
        own.pop_back();
        int fd = openat(item.parent->fd, item.name.c_str(), OPEN_SUBDIR);
        item.parent.reset();
        subdirs.clear();
        if (fd >= 0) {
            auto self = std::make_shared<OpenDir>(fd);
            read_subdirs(fd, subdirs);
            for (std::string& name : subdirs) own.push_back({self, std::move(name)});
        }
        long n = static_cast<long>(subdirs.size());
        found += n;
        if (w.unfinished.fetch_add(n - 1) + n - 1 == 0) {
            std::lock_guard<std::mutex> hold(w.lock);
            w.more.notify_all();
        }
        if (own.size() > 1 && w.idle > 0) {
            size_t half = own.size() / 2;
            std::lock_guard<std::mutex> hold(w.lock);
            std::move(own.begin(), own.begin() + static_cast<long>(half), std::back_inserter(w.shared));
            own.erase(own.begin(), own.begin() + static_cast<long>(half));
            w.more.notify_all();
        }
    }
    w.dirs += found;
}

/* The ways of reading a tree, by the name a fresh process is asked for;
 * each gives the directories found below path, -1 when it cannot start.
 * Only the all-threads walk is given a pool. */
long walk_one_thread(const std::string& path, Pool*) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    long dirs = walk(fd);
    close(fd);
    return dirs;
}

long walk_all_threads(const std::string& path, Pool* workers) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    SharedWalk w;
    w.shared.push_back({std::make_shared<OpenDir>(fd), "."});
    w.unfinished = 1;
    workers->run([&w](int) { share_walk(w); });
    return w.dirs;
}

long count_nodes(const DirNode* tree) {
    long n = 0;
    for (; tree; tree = tree->next) ++n;
    return n;
}

long scan_drive(const std::string&, Pool*) {
    DirNode* tree = build_dir_tree(DRIVE_C);
    long nodes = count_nodes(tree);
    free_dir_tree(tree);
    return nodes - 1;  // the root is not below it
}

long start_only(const std::string&, Pool*) { return 0; }

struct Way {
    const char* name;
    long (*run)(const std::string& path, Pool* workers);
    bool needs_machine;
    bool threads;
};

const Way WAYS[] = {
    {"getdents64_walk", walk_one_thread, false, false},
    {"getdents64_walk_threads", walk_all_threads, false, true},
    {"build_dir_tree", scan_drive, true, false},
    {"process_start", start_only, false, false},
};

std::unique_ptr<Pool> pool_for(const Way& way) {
    return way.threads ? std::make_unique<Pool>(pool_threads()) : nullptr;
}

/* `bench_tree --once WAY DIR`: one run in this fresh process; prints its
 * seconds (the set-up of the machine not counted) and the peak memory. */
int run_once(const std::string& name, const std::string& path) {
    for (const Way& way : WAYS) {
        if (name != way.name) continue;
        if (way.needs_machine && !machine_on_tree(path)) return 1;
        std::unique_ptr<Pool> workers = pool_for(way);
        auto start = std::chrono::steady_clock::now();
        long found = way.run(path, workers.get());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.6f %ld\n", seconds, own_peak_kib());
        return found < 0 ? 1 : 0;
    }
    return 2;
}

Command once_command(const char* way, const Tree& tree) { return {{"/proc/self/exe", "--once", way, tree.path}, true}; }

/* The external baselines. */
Command find_command(const Tree& tree) { return {{"find", tree.path, "-type", "d"}, false}; }
Command fdfind_command(const Tree& tree) {
    return {{"fdfind", "-t", "d", "-H", "-I", "--no-ignore", ".", tree.path}, false};
}
bool have_fdfind() { return run_child({{"fdfind", "--version"}, false}).ok; }

/* Warm runs read the tree once untimed first: a cold run may have just
 * dropped the page cache. */
void bench_walk(benchmark::State& state, const Tree* tree, const Way* way) {
    std::unique_ptr<Pool> workers = pool_for(*way);
    long dirs = way->run(tree->path, workers.get());
    for (auto _ : state) {
        dirs = way->run(tree->path, workers.get());
        benchmark::DoNotOptimize(dirs);
    }
    state.counters["dirs"] = static_cast<double>(dirs);
}

void bench_command(benchmark::State& state, const Command& command) {
    if (!run_child(command).ok) return state.SkipWithError("the command failed");
    for (auto _ : state) {
        if (!run_child(command).ok) return state.SkipWithError("the command failed");
    }
}

void bench_scan(benchmark::State& state, const Tree* tree) {
    if (!machine_on_tree(tree->path)) {
        state.SkipWithError("machine set-up failed");
        return;
    }
    long nodes = scan_drive(tree->path, nullptr) + 1;  // once untimed: also the machine was just set up
    for (auto _ : state) nodes = scan_drive(tree->path, nullptr) + 1;
    state.counters["nodes"] = static_cast<double>(nodes);
}

void bench_write_log(benchmark::State& state, const Tree* tree) {
    if (!machine_on_tree(tree->path)) return state.SkipWithError("machine set-up failed");
    for (auto _ : state) {
        if (write_tree_log("D:\\TREE.LOG", tree->scanned, DRIVE_C) != 1) {
            state.SkipWithError("write_tree_log failed");
            return;
        }
    }
    state.counters["nodes"] = static_cast<double>(count_nodes(tree->scanned));
}

void bench_read_log(benchmark::State& state, const Tree* tree) {
    if (!machine_on_tree(tree->path)) return state.SkipWithError("machine set-up failed");
    long nodes = 0;
    for (auto _ : state) {
        DirNode* read = read_tree_log("D:\\TREE.LOG", DRIVE_C);
        nodes = count_nodes(read);
        free_dir_tree(read);
    }
    state.counters["nodes"] = static_cast<double>(nodes);
}

std::string run_name(const Tree& tree, const char* what, bool cold = false) {
    return tree.name + (cold ? "/cold/" : "/") + what;
}

/* The warm benchmarks of one tree, then its cold ones when they can run.
 * The warm reads of the whole tree run for 2 s of real time each (their
 * work is in other threads or processes; the host may be busy). */
void register_tree(const Tree* tree, bool fdfind, const char* no_cold, int cold_runs) {
    auto ms = benchmark::kMillisecond;
    auto warm = [&](const char* what, std::function<void(benchmark::State&)> run) {
        benchmark::RegisterBenchmark(run_name(*tree, what).c_str(), run)->Unit(ms)->UseRealTime()->MinTime(2.0);
    };
    for (const Way* way : {&WAYS[0], &WAYS[1]})
        warm(way->name, [tree, way](benchmark::State& state) { bench_walk(state, tree, way); });
    warm("find_type_d", [command = find_command(*tree)](benchmark::State& state) { bench_command(state, command); });
    if (fdfind)
        warm("fdfind", [command = fdfind_command(*tree)](benchmark::State& state) { bench_command(state, command); });
    warm("build_dir_tree", [tree](benchmark::State& state) { bench_scan(state, tree); });
    benchmark::RegisterBenchmark(run_name(*tree, "write_tree_log").c_str(), bench_write_log, tree)->Unit(ms);
    benchmark::RegisterBenchmark(run_name(*tree, "read_tree_log").c_str(), bench_read_log, tree)->Unit(ms);
    if (no_cold) return;
    auto cold = [&](const char* what, const Command& command) {
        benchmark::RegisterBenchmark(run_name(*tree, what, true).c_str(), cold_child_runs, command)
            ->Unit(ms)->UseManualTime()->Iterations(cold_runs);
    };
    for (int i = 0; i < 3; ++i) cold(WAYS[i].name, once_command(WAYS[i].name, *tree));
    cold("find_type_d", find_command(*tree));
    if (fdfind) cold("fdfind", fdfind_command(*tree));
}

/* Heap per node on a first scan and on a rescan once the first tree is
 * freed (the usual life of a drive's tree); keeps the rescan's tree. */
bool scan_for_logs(Tree& tree) {
    if (!machine_on_tree(tree.path)) return false;
    long before = plat_live_bytes();
    DirNode* first = build_dir_tree(DRIVE_C);
    long nodes = count_nodes(first);
    double first_bytes = static_cast<double>(plat_live_bytes() - before);
    free_dir_tree(first);
    before = plat_live_bytes();
    tree.scanned = build_dir_tree(DRIVE_C);
    double rescan_bytes = static_cast<double>(plat_live_bytes() - before);
    if (nodes == 0) return false;
    std::printf("%s: tree nodes: %ld, heap bytes per node: %.1f first scan, %.1f rescan (target <= 64)\n",
                tree.name.c_str(), nodes, first_bytes / static_cast<double>(nodes),
                rescan_bytes / static_cast<double>(nodes));
    return true;
}

/* Peak resident memory of each way in a fresh process (warm). */
void print_peaks(const Tree& tree) {
    long start = run_child(once_command("process_start", tree)).peak_kib;
    for (int i = 0; i < 3; ++i) {
        ChildRun run = run_child(once_command(WAYS[i].name, tree));
        if (!run.ok) continue;
        std::printf("%s: peak memory of %s: %.1f MiB (%.1f MiB more than a process that only starts)\n",
                    tree.name.c_str(), WAYS[i].name, static_cast<double>(run.peak_kib) / 1024.0,
                    static_cast<double>(std::max(run.peak_kib - start, 0L)) / 1024.0);
    }
}

void print_ratios(const RatioReporter& r, const Tree& tree, bool cold) {
    struct Ratio {
        const char* top;
        const char* bottom;
        const char* warm_target;  // null: for comparison only
    };
    static const Ratio ratios[] = {
        {"build_dir_tree", "getdents64_walk", "target <= 1.3x"},
        {"build_dir_tree", "getdents64_walk_threads", nullptr},
        {"getdents64_walk_threads", "getdents64_walk", nullptr},
        {"build_dir_tree", "find_type_d", nullptr},
        {"build_dir_tree", "fdfind", nullptr},
        {"fdfind", "getdents64_walk", nullptr},
    };
    const char* state = cold ? "cold" : "warm";
    for (const Ratio& ratio : ratios)
        r.print_ratio(tree.name + " " + state + " " + ratio.top + " / " + ratio.bottom, run_name(tree, ratio.top, cold),
                      run_name(tree, ratio.bottom, cold),
                      !cold && ratio.warm_target ? ratio.warm_target : "for comparison");
    if (cold) return;
    for (const char* log : {"write_tree_log", "read_tree_log"})
        r.print_ratio(tree.name + " build_dir_tree / " + log, run_name(tree, "build_dir_tree"), run_name(tree, log),
                      "target >= 20x");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) return run_once(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    const char* base = std::getenv("OSTREL_FIXTURES");
    std::string fixtures = base && *base ? base : "";
    if (fixtures.empty() || !fs::is_directory(fixtures + "/big")) {
        std::printf("bench_tree skipped: no $OSTREL_FIXTURES/big (make it with make_fixtures.sh DIR and set OSTREL_FIXTURES=DIR)\n");
        return 0;
    }
    const char* huge = std::getenv("OSTREL_BENCH_HUGE");
    bool with_huge = huge && std::strcmp(huge, "1") == 0;
    if (with_huge && !fs::is_directory(fixtures + "/huge")) {
        std::printf("no $OSTREL_FIXTURES/huge (make_fixtures.sh DIR --huge): the huge tree is skipped\n");
        with_huge = false;
    }
    log_dir = make_temp_dir("bench-tree");
    if (log_dir.empty()) return 1;

    print_cores();
    bool fdfind = have_fdfind();
    if (!fdfind) std::printf("fdfind not installed (Debian package fd-find): its baseline is skipped\n");
    const char* no_cold = cold_runs_unavailable();
    const char* runs = std::getenv("OSTREL_BENCH_COLD_RUNS");
    int cold_runs = runs && std::atoi(runs) > 0 ? std::atoi(runs) : 3;
    if (no_cold)
        std::printf("cold runs skipped: %s\n", no_cold);
    else
        std::printf("cold runs: the page cache dropped before each of %d runs per way, each in a fresh process\n",
                    cold_runs);

    trees.push_back({"big", fixtures + "/big", nullptr});
    if (with_huge) trees.push_back({"huge", fixtures + "/huge", nullptr});
    for (Tree& tree : trees) {
        if (!scan_for_logs(tree)) return 1;
        register_tree(&tree, fdfind, no_cold, cold_runs);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_cores();
    for (const Tree& tree : trees) {
        print_ratios(reporter, tree, false);
        print_ratios(reporter, tree, true);
        print_peaks(tree);
    }
    benchmark::Shutdown();
    for (Tree& tree : trees) free_dir_tree(tree.scanned);
    std::error_code ec;
    fs::remove_all(log_dir, ec);
    return 0;
}
