// SPDX-License-Identifier: MIT
/* Tree scan speed and size over $OSTREL_FIXTURES/big (20,000 directories,
 * 200,000 files), and also .../huge (200,000 / 1,000,000) with
 * OSTREL_BENCH_HUGE=1: build_dir_tree with the read-ahead (the machine's
 * threads = the pool size) and on one thread, against baselines measured in
 * the same run: an in-process getdents64 + d_type walk that reads each
 * directory whole before descending (the scan's own order), on one thread
 * and on all threads (a shared stack of directories still to read),
 * `find DIR -type d` and `fdfind -t d -H -I --no-ignore` when installed.
 * Warm runs first (repetitions of every way interleaved at random, their
 * medians compared), then cold ones when run as root (the page cache
 * dropped before each run, every run in a fresh process); the peak memory
 * of each way in a fresh process; write_tree_log and read_tree_log of the
 * scanned tree against the scan.  Prints the ratios, each target with its
 * threshold and PASS or MISS, and the heap bytes per node.  The baselines
 * talk to the host directly, which is why this file includes host headers. */
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_hooks.h"
#include "platform/machine/dirs/read_ahead.h"
#include "platform/machine_setup.h"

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
    std::string log() const { return "D:\\" + name + ".LOG"; }  // one each: their runs interleave
};

std::deque<Tree> trees;
std::string log_dir;  // drive D:, where the log goes (the fixture stays as made); none in a fresh run

/* The machine on the tree as drive C:, reading with threads threads (1:
 * no read-ahead). */
bool machine_on_tree(const std::string& path, int threads) {
    const char* why = nullptr;
    std::string map = "C=" + path + (log_dir.empty() ? "" : ";D=" + log_dir);
    MachineOptions options;
    options.threads = threads;
    if (plat_machine_setup(map.c_str(), path.c_str(), options, &why)) return true;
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

/* The ways of reading a tree; each gives the directories found below path,
 * -1 when it cannot start.  Only the all-threads walk is given a pool. */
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

/* A way by the name a fresh process is asked for.  threads: on all
 * threads (a pool for the walk; for the scan the machine set up with that
 * many threads, which turns the read-ahead on), else on one. */
struct Way {
    const char* name;
    long (*run)(const std::string& path, Pool* workers);
    bool needs_machine;
    bool threads;
};

enum WayIndex { WALK, WALK_THREADS, SCAN, SCAN_ONE_THREAD, START };
const Way WAYS[] = {
    {"getdents64_walk", walk_one_thread, false, false},
    {"getdents64_walk_threads", walk_all_threads, false, true},
    {"build_dir_tree", scan_drive, true, true},
    {"build_dir_tree_1thread", scan_drive, true, false},
    {"process_start", start_only, false, false},
};
const WayIndex MEASURED_WAYS[] = {WALK, WALK_THREADS, SCAN, SCAN_ONE_THREAD};

int threads_of(const Way& way) { return way.threads ? pool_threads() : 1; }

/* `bench_tree --once WAY DIR THREADS`: one run in this fresh process, on
 * THREADS threads; prints its seconds (the set-up of the machine not
 * counted) and the peak memory. */
int run_once(const std::string& name, const std::string& path, int threads) {
    for (const Way& way : WAYS) {
        if (name != way.name) continue;
        if (way.needs_machine && !machine_on_tree(path, threads)) return 1;
        std::unique_ptr<Pool> workers = way.threads && !way.needs_machine ? std::make_unique<Pool>(threads) : nullptr;
        auto start = std::chrono::steady_clock::now();
        long found = way.run(path, workers.get());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        long peak = own_peak_kib();
        if (way.needs_machine) plat_machine_shutdown();
        std::printf("%.6f %ld\n", seconds, peak);
        return found < 0 ? 1 : 0;
    }
    return 2;
}

Command once_command(const Way& way, const Tree& tree) {
    return {{"/proc/self/exe", "--once", way.name, tree.path, std::to_string(threads_of(way))}, true};
}

/* The external baselines. */
Command find_command(const Tree& tree) { return {{"find", tree.path, "-type", "d"}, false}; }
Command fdfind_command(const Tree& tree) {
    return {{"fdfind", "-t", "d", "-H", "-I", "--no-ignore", ".", tree.path}, false};
}
bool have_fdfind() { return run_child({{"fdfind", "--version"}, false}).ok; }

struct Program {
    const char* name;
    Command (*command)(const Tree& tree);
};
std::vector<Program> programs(bool fdfind) {
    std::vector<Program> list = {{"find_type_d", find_command}};
    if (fdfind) list.push_back({"fdfind", fdfind_command});
    return list;
}

std::string run_name(const Tree& tree, const char* what, bool cold = false) {
    return tree.name + (cold ? "/cold/" : "/") + what;
}

/* True the first time a warm benchmark runs: that repetition reads its
 * tree once untimed first (a cold run of another program may have dropped
 * the page cache).  The warm runs all come before the cold ones. */
bool first_run(const std::string& name) {
    static std::set<std::string> warmed;
    return warmed.insert(name).second;
}

void bench_walk(benchmark::State& state, const Tree* tree, const Way* way) {
    std::unique_ptr<Pool> workers = way->threads ? std::make_unique<Pool>(pool_threads()) : nullptr;
    long dirs = 0;
    if (first_run(run_name(*tree, way->name))) dirs = way->run(tree->path, workers.get());
    for (auto _ : state) {
        dirs = way->run(tree->path, workers.get());
        benchmark::DoNotOptimize(dirs);
    }
    state.counters["dirs"] = static_cast<double>(dirs);
}

void bench_command(benchmark::State& state, const std::string& name, const Command& command) {
    if (first_run(name) && !run_child(command).ok) return state.SkipWithError("the command failed");
    for (auto _ : state) {
        if (!run_child(command).ok) return state.SkipWithError("the command failed");
    }
}

/* Each repetition sets the machine up afresh and times its first scan,
 * as a program's first T.  The machine is shut down at the end: threads
 * left in this process would slow the one-thread runs after it (the
 * kernel counts references on a shared file table in every call). */
void bench_scan(benchmark::State& state, const Tree* tree, const Way* way) {
    if (!machine_on_tree(tree->path, threads_of(*way))) return state.SkipWithError("machine set-up failed");
    long nodes = 0;
    if (first_run(run_name(*tree, way->name))) nodes = scan_drive(tree->path, nullptr) + 1;
    for (auto _ : state) nodes = scan_drive(tree->path, nullptr) + 1;
    plat_machine_shutdown();
    state.counters["nodes"] = static_cast<double>(nodes);
}

void bench_write_log(benchmark::State& state, const Tree* tree) {
    if (!machine_on_tree(tree->path, 1)) return state.SkipWithError("machine set-up failed");
    for (auto _ : state) {
        if (write_tree_log(tree->log().c_str(), tree->scanned, DRIVE_C) != 1) {
            state.SkipWithError("write_tree_log failed");
            return;
        }
    }
    state.counters["nodes"] = static_cast<double>(count_nodes(tree->scanned));
}

void bench_read_log(benchmark::State& state, const Tree* tree) {
    if (!machine_on_tree(tree->path, 1)) return state.SkipWithError("machine set-up failed");
    long nodes = count_nodes(tree->scanned);
    for (auto _ : state) {
        DirNode* read = read_tree_log(tree->log().c_str(), DRIVE_C);
        long found = count_nodes(read);
        free_dir_tree(read);
        if (found != nodes) return state.SkipWithError("read_tree_log did not read the tree back");
    }
    state.counters["nodes"] = static_cast<double>(nodes);
}

/* How many repetitions: OSTREL_BENCH_REPS (warm, default 7) and
 * OSTREL_BENCH_COLD_RUNS (cold, default 3); the medians are compared. */
int setting(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}
int warm_repetitions() { return setting("OSTREL_BENCH_REPS", 7); }
int cold_repetitions() { return setting("OSTREL_BENCH_COLD_RUNS", 3); }

/* The warm benchmarks of one tree.  A repetition of the big tree times 3
 * reads, of the huge one 1 (each takes seconds there). */
void register_warm(const Tree* tree, bool fdfind) {
    int iterations = tree->name == "big" ? 3 : 1;
    auto warm = [&](const char* what, std::function<void(benchmark::State&)> run) {
        benchmark::RegisterBenchmark(run_name(*tree, what).c_str(), run)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations)
            ->Repetitions(warm_repetitions())->ReportAggregatesOnly();
    };
    for (const Way* way : {&WAYS[WALK], &WAYS[WALK_THREADS]})
        warm(way->name, [tree, way](benchmark::State& state) { bench_walk(state, tree, way); });
    for (const Program& program : programs(fdfind))
        warm(program.name, [name = run_name(*tree, program.name), command = program.command(*tree)](
                               benchmark::State& state) { bench_command(state, name, command); });
    for (const Way* way : {&WAYS[SCAN], &WAYS[SCAN_ONE_THREAD]})
        warm(way->name, [tree, way](benchmark::State& state) { bench_scan(state, tree, way); });
    benchmark::RegisterBenchmark(run_name(*tree, "write_tree_log").c_str(), bench_write_log, tree)
        ->Unit(benchmark::kMillisecond)->Repetitions(warm_repetitions())->ReportAggregatesOnly();
    benchmark::RegisterBenchmark(run_name(*tree, "read_tree_log").c_str(), bench_read_log, tree)
        ->Unit(benchmark::kMillisecond)->Repetitions(warm_repetitions())->ReportAggregatesOnly();
}

/* The largest peak memory of each way's runs in a fresh process, warm and
 * cold, by run name. */
std::map<std::string, long> peaks;

void register_cold(const Tree* tree, bool fdfind) {
    auto cold = [&](const char* what, const Command& command, long* peak) {
        benchmark::RegisterBenchmark(run_name(*tree, what, true).c_str(), cold_child_runs, command, peak)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)
            ->Repetitions(cold_repetitions())->ReportAggregatesOnly();
    };
    for (WayIndex i : MEASURED_WAYS)
        cold(WAYS[i].name, once_command(WAYS[i], *tree), &peaks[run_name(*tree, WAYS[i].name, true)]);
    for (const Program& program : programs(fdfind)) cold(program.name, program.command(*tree), nullptr);
}

/* Heap per node on a first scan and on a rescan once the first tree is
 * freed (the usual life of a drive's tree), on one thread; keeps the
 * rescan's tree and writes its log for the log benchmarks. */
bool scan_for_logs(Tree& tree) {
    if (!machine_on_tree(tree.path, 1)) return false;
    long before = plat_live_bytes();
    DirNode* first = build_dir_tree(DRIVE_C);
    long nodes = count_nodes(first);
    double first_bytes = static_cast<double>(plat_live_bytes() - before);
    free_dir_tree(first);
    before = plat_live_bytes();
    tree.scanned = build_dir_tree(DRIVE_C);
    double rescan_bytes = static_cast<double>(plat_live_bytes() - before);
    if (nodes == 0 || write_tree_log(tree.log().c_str(), tree.scanned, DRIVE_C) != 1) return false;
    std::printf("%s: tree nodes: %ld, heap bytes per node: %.1f first scan, %.1f rescan (target <= 64)\n",
                tree.name.c_str(), nodes, first_bytes / static_cast<double>(nodes),
                rescan_bytes / static_cast<double>(nodes));
    return true;
}

/* ---- targets ------------------------------------------------------------ */


/* The one-thread scan's ratios to the one-thread walk before the
 * read-ahead, with this benchmark on 15 cores at commit 8d1d242: the
 * medians of 4 figures each (two runs, each with both ways of the scan,
 * which were then the same), measured at load averages of 9 to 22; the
 * figures of one run moved by up to 1.7x.  The scan on one thread must do
 * no worse. */
struct Reference {
    const char* tree;
    bool cold;
    double ratio;
};
const Reference TODAY[] = {
    {"big", false, 1.34},
    {"big", true, 1.25},
    {"huge", false, 1.94},
    {"huge", true, 1.21},
};

double today_ratio(const std::string& tree, bool cold) {
    for (const Reference& r : TODAY)
        if (tree == r.tree && cold == r.cold) return r.ratio;
    return 0;
}

/* The targets that depend on the core count: those for 8 or more usable
 * cores, those for 2 (also taken for 3 to 7), none on one core.  Warm,
 * a walk on every thread is what the cores allow, and the read-ahead is
 * held to it; with 2 cores the read-ahead must be no slower than the scan
 * on one thread.  Cold, the requests in flight set the pace, not the
 * cores. */
struct CoreTargets {
    double warm_to_threads;     // read-ahead scan / all-threads walk, warm; 0 = none
    double warm_to_one_thread;  // read-ahead scan / one-thread scan, warm; 0 = none
    double cold_ratio;          // read-ahead scan / one-thread walk, cold; 0 = none
    bool beat_fdfind;           // cold
    const char* which;
};
CoreTargets core_targets() {
    int cores = usable_cpus();
    if (cores >= 8) return {1.5, 0, 0.3, true, "the targets for 8 or more cores apply"};
    if (cores >= 2) return {0, 1.0, 0.35, true, "the targets for 2 cores apply"};
    return {0, 0, 0, false, "one usable core: no targets for the read-ahead's ratios"};
}

void print_target(const std::string& what, const std::string& value, const std::string& threshold, bool pass) {
    std::printf("target %s: %s, %s: %s\n", what.c_str(), value.c_str(), threshold.c_str(), pass ? "PASS" : "MISS");
}

std::string times_text(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", ratio);
    return text;
}

/* The ratio of two runs of the tree, or 0 when either was not measured. */
double ratio_of(const RatioReporter& r, const Tree& tree, bool cold, const char* top, const char* bottom) {
    auto a = r.times.find(run_name(tree, top, cold)), b = r.times.find(run_name(tree, bottom, cold));
    if (a == r.times.end() || b == r.times.end() || b->second <= 0) return 0;
    return a->second / b->second;
}

/* "TREE STATE TOP / BOTTOM" against a ratio at most (or, strict, below)
 * limit; nothing when it was not measured. */
void ratio_target(const RatioReporter& r, const Tree& tree, bool cold, const char* top, const char* bottom,
                  double limit, bool strict, const std::string& why) {
    double ratio = std::round(ratio_of(r, tree, cold, top, bottom) * 100) / 100;  // judged as printed
    if (ratio <= 0) return;
    std::string threshold = (strict ? "below " : "at most ") + times_text(limit) + (why.empty() ? "" : " (" + why + ")");
    print_target(tree.name + (cold ? " cold " : " warm ") + top + " / " + bottom, times_text(ratio), threshold,
                 strict ? ratio < limit : ratio <= limit);
}

void print_ratios(const RatioReporter& r, const Tree& tree, bool cold) {
    static const char* const scans[] = {"build_dir_tree", "build_dir_tree_1thread"};
    static const char* const baselines[] = {"getdents64_walk", "getdents64_walk_threads", "find_type_d", "fdfind"};
    const char* state = cold ? "cold" : "warm";
    auto line = [&](const char* top, const char* bottom) {
        double ratio = ratio_of(r, tree, cold, top, bottom);
        if (ratio > 0) std::printf("ratio %s %s %s / %s: %.2fx\n", tree.name.c_str(), state, top, bottom, ratio);
    };
    for (const char* scan : scans)
        for (const char* baseline : baselines) line(scan, baseline);
    for (const char* baseline : {"getdents64_walk_threads", "find_type_d", "fdfind"}) line(baseline, "getdents64_walk");
}

void print_targets(const RatioReporter& r, const Tree& tree, bool cold) {
    CoreTargets core = core_targets();
    if (cold && core.cold_ratio > 0)
        ratio_target(r, tree, cold, "build_dir_tree", "getdents64_walk", core.cold_ratio, false, "");
    if (!cold && core.warm_to_threads > 0)
        ratio_target(r, tree, cold, "build_dir_tree", "getdents64_walk_threads", core.warm_to_threads, false, "");
    if (!cold && core.warm_to_one_thread > 0)
        ratio_target(r, tree, cold, "build_dir_tree", "build_dir_tree_1thread", core.warm_to_one_thread, false,
                     "no slower than one thread");
    if (cold) {
        if (core.beat_fdfind) ratio_target(r, tree, cold, "build_dir_tree", "fdfind", 1.0, true, "faster");
        ratio_target(r, tree, cold, "build_dir_tree", "find_type_d", 1.0, true, "faster");
    }
    double today = today_ratio(tree.name, cold);
    if (today > 0)
        ratio_target(r, tree, cold, "build_dir_tree_1thread", "getdents64_walk", today, false,
                     "the one-thread scan's ratio before the read-ahead");
    if (cold) return;
    ratio_target(r, tree, cold, "build_dir_tree_1thread", "getdents64_walk", 1.25, false, "the scan's own target");
    for (const char* log : {"write_tree_log", "read_tree_log"}) {
        double ratio = ratio_of(r, tree, false, "build_dir_tree_1thread", log);
        if (ratio > 0)
            print_target(tree.name + " build_dir_tree_1thread / " + log, times_text(ratio), "at least 20x",
                         ratio >= 20);
    }
}

/* Peak resident memory of each way in a fresh process, warm: the largest
 * of 3 runs (the read-ahead's varies with how far it gets ahead). */
void print_peaks(const Tree& tree) {
    long start = run_child(once_command(WAYS[START], tree)).peak_kib;
    for (WayIndex i : MEASURED_WAYS) {
        long& peak = peaks[run_name(tree, WAYS[i].name)];
        for (int run = 0; run < 3; ++run) peak = std::max(peak, run_child(once_command(WAYS[i], tree)).peak_kib);
        if (peak == 0) continue;
        std::printf("%s: peak memory of %s: %.1f MiB (%.1f MiB more than a process that only starts)\n",
                    tree.name.c_str(), WAYS[i].name, static_cast<double>(peak) / 1024.0,
                    static_cast<double>(std::max(peak - start, 0L)) / 1024.0);
    }
}

/* The read-ahead's peak memory, warm or cold, within 10% of the one-thread
 * scan's plus the read-ahead bound. */
void print_peak_target(const Tree& tree) {
    auto largest = [&tree](const Way& way) {
        return static_cast<double>(std::max(peaks[run_name(tree, way.name)], peaks[run_name(tree, way.name, true)])) / 1024.0;
    };
    double ahead = largest(WAYS[SCAN]), one = largest(WAYS[SCAN_ONE_THREAD]);
    if (ahead <= 0 || one <= 0) return;
    double bound = static_cast<double>(read_ahead_max_bytes) / (1 << 20);
    double limit = 1.1 * (one + bound);
    char value[32], threshold[128];
    std::snprintf(value, sizeof value, "%.1f MiB", ahead);
    std::snprintf(threshold, sizeof threshold, "at most %.1f MiB (1.1 x (one thread's %.1f MiB + the %.0f MiB bound))",
                  limit, one, bound);
    print_target(tree.name + " peak memory of build_dir_tree", value, threshold, ahead <= limit);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--once") == 0) return run_once(argv[2], argv[3], std::atoi(argv[4]));
    std::vector<char*> args = with_interleaving(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    const char* base = std::getenv("OSTREL_FIXTURES");
    std::string fixtures = base && *base ? base : "";
    if (fixtures.empty() || !fs::is_directory(fixtures + "/big")) {
        std::printf("bench_tree skipped: no $OSTREL_FIXTURES/big (make fixtures FIXTURES=DIR makes it)\n");
        return 0;
    }
    const char* huge = std::getenv("OSTREL_BENCH_HUGE");
    bool with_huge = huge && std::strcmp(huge, "1") == 0;
    if (with_huge && !fs::is_directory(fixtures + "/huge")) {
        std::printf("no $OSTREL_FIXTURES/huge (make_fixtures DIR huge): the huge tree is skipped\n");
        with_huge = false;
    }
    log_dir = make_temp_dir("bench-tree");
    if (log_dir.empty()) return 1;

    print_cores();
    bool fdfind = have_fdfind();
    if (!fdfind) std::printf("fdfind not installed (Debian package fd-find): its baseline is skipped\n");
    const char* no_cold = cold_runs_unavailable();
    std::printf("warm: medians of %d repetitions per way (OSTREL_BENCH_REPS)\n", warm_repetitions());
    if (no_cold)
        std::printf("cold runs skipped: %s\n", no_cold);
    else
        std::printf("cold: the page cache dropped before each of %d runs per way (OSTREL_BENCH_COLD_RUNS), "
                    "each in a fresh process; their medians\n", cold_repetitions());

    trees.push_back({"big", fixtures + "/big", nullptr});
    if (with_huge) trees.push_back({"huge", fixtures + "/huge", nullptr});
    for (Tree& tree : trees) {
        if (!scan_for_logs(tree)) return 1;
        register_warm(&tree, fdfind);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Tree& tree : trees) print_peaks(tree);
    if (!no_cold) {
        benchmark::ClearRegisteredBenchmarks();
        for (const Tree& tree : trees) register_cold(&tree, fdfind);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    print_cores();
    std::printf("%d usable cores: %s\n", usable_cpus(), core_targets().which);
    for (const Tree& tree : trees) {
        print_ratios(reporter, tree, false);
        print_ratios(reporter, tree, true);
    }
    for (const Tree& tree : trees) {
        print_targets(reporter, tree, false);
        print_targets(reporter, tree, true);
        print_peak_target(tree);
    }
    benchmark::Shutdown();
    for (Tree& tree : trees) free_dir_tree(tree.scanned);
    std::error_code ec;
    fs::remove_all(log_dir, ec);
    return 0;
}
