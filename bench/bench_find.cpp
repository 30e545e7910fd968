// SPDX-License-Identifier: MIT
/* Find speed: sys_find_first / sys_find_next over one directory of about
 * 20,000 entries (30% long names that need 8.3 aliases) with the masks of
 * the directory list (0x3F) and the tree scan (0x10), against an in-process
 * readdir + fstatat pass over the same directory in the same run, on one
 * thread and with the fstatat calls spread over all threads.  Prints the
 * ratios to both (target at most 1.5x of the one-thread pass).  Uses
 * $OSTREL_FIXTURES/wide when it exists, else makes one from a fixed seed in
 * a temporary directory that is removed at the end. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "platform/disk.h"

namespace fs = std::filesystem;

namespace {

using namespace bench_support;

std::string fixture;
std::string temp_dir;

bool make_fixture(const std::string& dir) {
    static const char* const words[] = {"Program Files", "read me", "Release Notes", "version.2.1", "Old Stuff"};
    static const char* const exts[] = {"", ".TXT", ".C", ".EXE", ".DAT"};
    Lcg rng{20240601};
    return make_entries(dir, 20500, 41, [&rng](int i) {
        if (rng.next(10) < 3) return std::string(words[rng.next(5)]) + " " + std::to_string(i);
        return "F" + std::to_string(i) + exts[rng.next(5)];
    });
}

std::string find_fixture() {
    const char* base = std::getenv("OSTREL_FIXTURES");
    if (base && *base && fs::is_directory(std::string(base) + "/wide")) return std::string(base) + "/wide";
    temp_dir = make_temp_dir("find");
    if (temp_dir.empty()) return {};
    return make_fixture(temp_dir + "/wide") ? temp_dir + "/wide" : std::string();
}

void bench_find(benchmark::State& state, int mask) {
    if (!machine_on(state, fixture)) return;
    long entries = 0;
    for (auto _ : state) {
        FindBlock block;
        entries = 0;
        for (int rc = sys_find_first("C:\\*.*", mask, &block); rc == 0; rc = sys_find_next(&block)) ++entries;
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = static_cast<double>(entries);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture = find_fixture();
    if (fixture.empty()) {
        std::fprintf(stderr, "cannot make the fixture directory\n");
        return 1;
    }
    benchmark::RegisterBenchmark("readdir_fstatat", readdir_fstatat_pass, fixture)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("readdir_fstatat_threads", readdir_fstatat_threads_pass, fixture)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("find_mask_3F", bench_find, 0x3F)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("find_mask_10", bench_find, 0x10)->Unit(benchmark::kMillisecond);
    warm_up(fixture);
    print_cores();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_cores();
    reporter.print_ratio("readdir_fstatat_threads / readdir+fstatat", "readdir_fstatat_threads", "readdir_fstatat",
                         "for comparison");
    for (std::string name : {"find_mask_3F", "find_mask_10"}) {
        reporter.print_ratio(name + " / readdir+fstatat", name, "readdir_fstatat", "target <= 1.5x");
        reporter.print_ratio(name + " / readdir+fstatat all threads", name, "readdir_fstatat_threads",
                             "for comparison");
    }
    benchmark::Shutdown();
    if (!temp_dir.empty()) {
        std::error_code ec;
        fs::remove_all(temp_dir, ec);
    }
    return 0;
}
