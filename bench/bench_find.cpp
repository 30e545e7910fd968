/* Find speed: sys_find_first / sys_find_next over one directory of about
 * 20,000 entries (30% long names that need 8.3 aliases) with the masks of
 * the directory list (0x3F) and the tree scan (0x10), against an in-process
 * readdir + fstatat pass over the same directory in the same run.  Prints
 * the ratio to that baseline (target at most 1.5x).  Uses
 * $OSTREL_FIXTURES/wide when it exists, else makes one from a fixed seed in
 * a temporary directory that is removed at the end. */
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/disk.h"

namespace fs = std::filesystem;

namespace {

std::string fixture;
std::string temp_dir;

struct Lcg {
    uint64_t state;
    unsigned next(unsigned bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>((state >> 33) % bound);
    }
};

bool make_fixture(const std::string& dir) {
    static const char* const words[] = {"Program Files", "read me", "Release Notes", "version.2.1", "Old Stuff"};
    static const char* const exts[] = {"", ".TXT", ".C", ".EXE", ".DAT"};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return false;
    Lcg rng{20240601};
    for (int i = 0; i < 20500; ++i) {
        std::string name;
        if (rng.next(10) < 3) name = std::string(words[rng.next(5)]) + " " + std::to_string(i);
        else name = "F" + std::to_string(i) + exts[rng.next(5)];
        std::string path = dir + "/" + name;
        if (i % 41 == 0) {
            fs::create_directory(path, ec);
        } else if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fclose(f);
        } else {
            return false;
        }
    }
    return true;
}

std::string find_fixture() {
    const char* base = std::getenv("OSTREL_FIXTURES");
    if (base && *base && fs::is_directory(std::string(base) + "/wide")) return std::string(base) + "/wide";
    std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/ostrel-find-XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    temp_dir = pattern;
    return make_fixture(pattern + "/wide") ? pattern + "/wide" : std::string();
}

void bench_find(benchmark::State& state, int mask) {
    const char* why = nullptr;
    std::string map = "C=" + fixture;
    if (!plat_machine_setup(map.c_str(), fixture.c_str(), MachineOptions{}, &why)) {
        state.SkipWithError(why ? why : "machine set-up failed");
        return;
    }
    long entries = 0;
    for (auto _ : state) {
        FindBlock block;
        entries = 0;
        for (int rc = sys_find_first("C:\\*.*", mask, &block); rc == 0; rc = sys_find_next(&block)) ++entries;
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = static_cast<double>(entries);
}

void bench_readdir_fstatat(benchmark::State& state) {
    long entries = 0;
    for (auto _ : state) {
        DIR* dir = opendir(fixture.c_str());
        if (!dir) {
            state.SkipWithError("cannot open the fixture");
            return;
        }
        entries = 0;
        long long sum = 0;
        while (dirent* d = readdir(dir)) {
            struct stat st;
            if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) sum += st.st_size + st.st_mtime;
            ++entries;
        }
        closedir(dir);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["entries"] = static_cast<double>(entries);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture = find_fixture();
    if (fixture.empty()) {
        std::fprintf(stderr, "cannot make the fixture directory\n");
        return 1;
    }
    benchmark::RegisterBenchmark("readdir_fstatat", bench_readdir_fstatat)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("find_mask_3F", bench_find, 0x3F)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("find_mask_10", bench_find, 0x10)->Unit(benchmark::kMillisecond);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto base = reporter.times.find("readdir_fstatat");
    for (const char* name : {"find_mask_3F", "find_mask_10"}) {
        auto run = reporter.times.find(name);
        if (run != reporter.times.end() && base != reporter.times.end() && base->second > 0)
            std::printf("ratio %s / readdir+fstatat: %.2fx (target <= 1.5x)\n", name, run->second / base->second);
    }
    benchmark::Shutdown();
    if (!temp_dir.empty()) {
        std::error_code ec;
        fs::remove_all(temp_dir, ec);
    }
    return 0;
}
