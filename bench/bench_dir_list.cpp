/* Directory list speed: build_dir_list over one directory of 5,000, 20,000
 * and 50,000 entries (30% long names that need 8.3 aliases, a few
 * subdirectories) against a plain readdir + fstatat pass over the same
 * directory in the same run, on one thread and with the fstatat calls
 * spread over all threads.  Prints the ratios to both baselines per size
 * and the 50k/5k ratio of the list build, which must stay near 10x.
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

void bench_build_dir_list(benchmark::State& state, int count) {
    if (!machine_on(state, fixtures[count])) return;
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
void bench_find_only(benchmark::State& state, int /*count*/) {
    long entries = 0;
    for (auto _ : state) {
        FindBlock block{};
        entries = 0;
        for (int rc = sys_find_first("C:\\*.*", 0x3F, &block); rc == 0; rc = sys_find_next(&block)) ++entries;
        benchmark::DoNotOptimize(block);
    }
    state.counters["entries"] = static_cast<double>(entries);
}

std::string list_name(int count) {
    return "build_dir_list/" + std::to_string(count);
}

std::string find_name(int count) {
    return "find_calls_only/" + std::to_string(count);
}

std::string baseline_name(int count, bool threads = false) {
    return (threads ? "readdir_fstatat_threads/" : "readdir_fstatat/") + std::to_string(count);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int count : sizes) {
        fixtures[count] = fixture_dir(count);
        if (fixtures[count].empty()) {
            std::fprintf(stderr, "cannot make the fixture of %d entries\n", count);
            return 1;
        }
        benchmark::RegisterBenchmark(baseline_name(count).c_str(), readdir_fstatat_pass, fixtures[count])
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(baseline_name(count, true).c_str(), readdir_fstatat_threads_pass, fixtures[count])
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(list_name(count).c_str(), bench_build_dir_list, count)
            ->Unit(benchmark::kMillisecond);
        /* Runs after build_dir_list, whose set-up made the machine. */
        benchmark::RegisterBenchmark(find_name(count).c_str(), bench_find_only, count)
            ->Unit(benchmark::kMillisecond);
    }
    for (int count : sizes) warm_up(fixtures[count]);
    print_cores();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_cores();
    for (int count : sizes) {
        std::string size = std::to_string(count) + " entries";
        reporter.print_ratio("readdir+fstatat all threads / one thread, " + size, baseline_name(count, true),
                             baseline_name(count), "for comparison");
        reporter.print_ratio("build_dir_list / readdir+fstatat, " + size, list_name(count), baseline_name(count),
                             "target <= 1.5x");
        reporter.print_ratio("build_dir_list / readdir+fstatat all threads, " + size, list_name(count),
                             baseline_name(count, true), "for comparison");
        auto list = reporter.times.find(list_name(count));
        auto find = reporter.times.find(find_name(count));
        if (list != reporter.times.end() && find != reporter.times.end() && list->second > 0)
            std::printf("  of which the find calls: %.0f%%\n", 100.0 * find->second / list->second);
    }
    auto small = reporter.times.find(list_name(5000)), large = reporter.times.find(list_name(50000));
    if (small != reporter.times.end() && large != reporter.times.end() && small->second > 0)
        std::printf("ratio build_dir_list 50,000 / 5,000 entries: %.1fx (target ~10x, quadratic would be 100x)\n",
                    large->second / small->second);
    benchmark::Shutdown();
    for (const std::string& dir : temp_dirs) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    return 0;
}
