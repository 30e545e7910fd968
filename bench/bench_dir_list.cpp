// SPDX-License-Identifier: MIT
/* Directory list speed: build_dir_list over one directory of 5,000, 20,000
 * and 50,000 entries (30% long names that need 8.3 aliases, a few
 * subdirectories) against a plain readdir + fstatat pass over the same
 * directory in the same run, on one thread and with the fstatat calls
 * spread over all threads.  The list is built twice: with the machine's
 * worker pool at its default size (the large-listing path) and with one
 * thread (OSTREL_THREADS=1, the path of a single-core machine).  Every
 * figure is the median of several repetitions, run in random order
 * across the benchmarks so that a load on the machine falls on all of them
 * alike.  Prints the ratios to both baselines per size and the 50k/5k ratio
 * of the one-thread list build, which must stay near 10x.
 * Fixtures are made once under $OSTREL_FIXTURES/dirlist-N (or a temporary
 * directory, removed at the end) from a fixed seed. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "lib/ostrel.h"
#include "platform/disk.h"
#include "platform/machine_setup.h"
#include "platform/machine/base/worker_pool.h"

namespace fs = std::filesystem;

namespace {

using namespace bench_support;

const int sizes[] = {5000, 20000, 50000};
std::vector<std::string> temp_dirs;

std::string base36(int value, size_t width) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text(width, '0');
    for (size_t i = width; i-- > 0; value /= 36) text[i] = digits[value % 36];
    return text;
}

/* The i-th name: unique (the index is part of it), 30% long ones. */
std::string entry_name(Lcg& rng, int i) {
    static const char* const exts[] = {"", ".TXT", ".C", ".H", ".EXE", ".DOC", ".DAT", ".BAK"};
    static const char* const words[] = {"Read me", "Program Files", "notes.old", "Build Output", "my.long.name"};
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (rng.next(10) < 3) return std::string(words[rng.next(5)]) + " " + std::to_string(i) + (rng.next(2) ? ".html" : "");
    std::string base(1 + rng.next(4), 'A');
    for (char& c : base) c = letters[rng.next(26)];
    return base + base36(i, 4) + exts[rng.next(8)];
}

bool make_fixture(const std::string& dir, int count) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    Lcg rng{static_cast<uint64_t>(count)};
    return make_entries(dir, count, 50, [&rng](int i) { return entry_name(rng, i); });
}

/* The fixture directory of a size, made when it is not there yet. */
std::string fixture_dir(int count) {
    const char* base = std::getenv("OSTREL_FIXTURES");
    std::string dir;
    if (base && *base) {
        dir = std::string(base) + "/dirlist-" + std::to_string(count);
        if (fs::exists(dir + ".done")) return dir;
    } else {
        std::string temp = make_temp_dir("bench");
        if (temp.empty()) return {};
        temp_dirs.push_back(temp);
        dir = temp + "/dirlist-" + std::to_string(count);
    }
    if (!make_fixture(dir, count)) return {};
    if (FILE* done = std::fopen((dir + ".done").c_str(), "w")) std::fclose(done);
    return dir;
}

std::map<int, std::string> fixtures;

/* The pool size of the all-threads list build: OSTREL_THREADS, else the
 * machine's default. */
int pool_size() {
    int threads = 1;
    std::string message;
    if (!worker_threads_setting(std::getenv("OSTREL_THREADS"), &threads, &message)) worker_threads_setting(nullptr, &threads, &message);
    return threads;
}

/* The machine on a fixture with a worker pool of threads. */
bool machine_with_threads(benchmark::State& state, const std::string& dir, int threads) {
    MachineOptions options;
    options.threads = threads;
    const char* why = nullptr;
    std::string map = "C=" + dir;
    if (plat_machine_setup(map.c_str(), dir.c_str(), options, &why)) return true;
    state.SkipWithError(why ? why : "machine set-up failed");
    return false;
}

/* The workers stop when the run ends: a process with threads pays for its
 * shared file table in every call, which would slow the one-thread
 * baselines measured after it. */
struct MachineRun {
    ~MachineRun() { plat_machine_shutdown(); }
};

void bench_build_dir_list(benchmark::State& state, int count, int threads) {
    MachineRun run;
    if (!machine_with_threads(state, fixtures[count], threads)) return;
    long entries = 0;
    for (auto _ : state) {
        FileEntry* head = build_dir_list("C:\\*.*", 0x3F);
        entries = 0;
        for (FileEntry* e = head; e; e = e->next) ++entries;
        free_dir_list(head);
    }
    if (entries != count) state.SkipWithError("the list does not hold every entry");
    state.counters["entries"] = static_cast<double>(entries);
}

/* The find calls alone: the platform's share of the list build. */
void bench_find_only(benchmark::State& state, int count) {
    MachineRun run;
    if (!machine_with_threads(state, fixtures[count], pool_size())) return;
    long entries = 0;
    for (auto _ : state) {
        FindBlock block{};
        entries = 0;
        for (int rc = sys_find_first("C:\\*.*", 0x3F, &block); rc == 0; rc = sys_find_next(&block)) ++entries;
        benchmark::DoNotOptimize(block);
    }
    state.counters["entries"] = static_cast<double>(entries);
}

std::string list_name(int count, bool one_thread = false) {
    return (one_thread ? "build_dir_list_one_thread/" : "build_dir_list/") + std::to_string(count);
}

std::string find_name(int count) {
    return "find_calls_only/" + std::to_string(count);
}

std::string baseline_name(int count, bool threads = false) {
    return (threads ? "readdir_fstatat_threads/" : "readdir_fstatat/") + std::to_string(count);
}

/* The ratios are of medians: the reporter keeps the median of each
 * benchmark's repetitions. */
class MedianReporter : public RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

constexpr int repetitions = 7;

}  // namespace

int main(int argc, char** argv) {
    /* random interleaving unless the command line says otherwise */
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int arg_count = static_cast<int>(args.size());
    benchmark::Initialize(&arg_count, args.data());
    auto each = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->Repetitions(repetitions)->ReportAggregatesOnly(true);
    };
    for (int count : sizes) {
        fixtures[count] = fixture_dir(count);
        if (fixtures[count].empty()) {
            std::fprintf(stderr, "cannot make the fixture of %d entries\n", count);
            return 1;
        }
        each(benchmark::RegisterBenchmark(baseline_name(count).c_str(), readdir_fstatat_pass, fixtures[count]));
        each(benchmark::RegisterBenchmark(baseline_name(count, true).c_str(), readdir_fstatat_threads_pass,
                                          fixtures[count]));
        each(benchmark::RegisterBenchmark(list_name(count).c_str(), bench_build_dir_list, count, pool_size()));
        each(benchmark::RegisterBenchmark(list_name(count, true).c_str(), bench_build_dir_list, count, 1));
        each(benchmark::RegisterBenchmark(find_name(count).c_str(), bench_find_only, count));
    }
    for (int count : sizes) warm_up(fixtures[count]);
    print_cores();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_cores();
    std::printf("build_dir_list runs with a pool of %d threads (OSTREL_THREADS, else the default) and with one; "
                "medians of %d repetitions\n",
                pool_size(), repetitions);
    bool enough_cores = usable_cpus() >= 8;
    for (int count : sizes) {
        std::string size = std::to_string(count) + " entries";
        bool targeted = count >= 20000;
        reporter.print_ratio("readdir+fstatat all threads / one thread, " + size, baseline_name(count, true),
                             baseline_name(count), "for comparison");
        std::string target = !targeted      ? "for comparison"
                             : enough_cores ? "target <= 0.5x with 8 or more cores"
                                            : "target <= 0.5x with 8 or more cores; fewer here: for comparison";
        reporter.print_ratio("build_dir_list all threads / readdir+fstatat, " + size, list_name(count),
                             baseline_name(count), target.c_str());
        reporter.print_ratio("build_dir_list all threads / readdir+fstatat all threads, " + size, list_name(count),
                             baseline_name(count, true), "for comparison");
        reporter.print_ratio("build_dir_list one thread / readdir+fstatat, " + size, list_name(count, true),
                             baseline_name(count), "target <= 1.5x, and no worse than before the threads");
        auto list = reporter.times.find(list_name(count));
        auto find = reporter.times.find(find_name(count));
        if (list != reporter.times.end() && find != reporter.times.end() && list->second > 0)
            std::printf("  of which the find calls (all threads): %.0f%%\n", 100.0 * find->second / list->second);
    }
    auto small = reporter.times.find(list_name(5000, true)), large = reporter.times.find(list_name(50000, true));
    if (small != reporter.times.end() && large != reporter.times.end() && small->second > 0)
        std::printf("ratio build_dir_list one thread 50,000 / 5,000 entries: %.1fx (target ~10x, quadratic would be 100x)\n",
                    large->second / small->second);
    benchmark::Shutdown();
    for (const std::string& dir : temp_dirs) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    return 0;
}
