/* What the directory benchmarks share: a fixed name generator, fixture
 * directories of empty entries, the machine on a fixture, the readdir +
 * fstatat baseline pass and a reporter that keeps every run's time for the
 * ratios printed at the end.
 * A header, since every .cpp file here is a benchmark program of its own. */
#pragma once

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/disk.h"

namespace bench_support {

/* A small fixed generator, so every run makes the same names. */
struct Lcg {
    uint64_t state;
    unsigned next(unsigned bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>((state >> 33) % bound);
    }
};

/* Makes dir and count empty entries in it named name_of(i); every
 * dir_every-th one (from the first) is a directory, the rest files. */
template <class NameOf>
bool make_entries(const std::string& dir, int count, int dir_every, NameOf name_of) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return false;
    for (int i = 0; i < count; ++i) {
        std::string path = dir + "/" + name_of(i);
        if (i % dir_every == 0) {
            std::filesystem::create_directory(path, ec);
        } else if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fclose(f);
        } else {
            return false;
        }
    }
    return true;
}

/* A fresh directory $TMPDIR/ostrel-<tag>-XXXXXX (or under /tmp); empty when
 * it cannot be made. */
inline std::string make_temp_dir(const char* tag) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/ostrel-" + tag + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

/* The emulated machine with dir as drive C: and the current directory;
 * false, and the benchmark skipped, when it cannot be set up. */
inline bool machine_on(benchmark::State& state, const std::string& dir) {
    const char* why = nullptr;
    std::string map = "C=" + dir;
    if (plat_machine_setup(map.c_str(), dir.c_str(), MachineOptions{}, &why)) return true;
    state.SkipWithError(why ? why : "machine set-up failed");
    return false;
}

/* What any listing must do at least: read the names of dir and stat each
 * one ("." and ".." are not entries of a listing). */
inline void readdir_fstatat_pass(benchmark::State& state, const std::string& path) {
    long entries = 0;
    for (auto _ : state) {
        DIR* dir = opendir(path.c_str());
        if (!dir) {
            state.SkipWithError("cannot open the fixture");
            return;
        }
        entries = 0;
        long long sum = 0;
        while (dirent* d = readdir(dir)) {
            if (d->d_name[0] == '.' && (!d->d_name[1] || (d->d_name[1] == '.' && !d->d_name[2]))) continue;
            struct stat st;
            if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) sum += st.st_size + st.st_mtime;
            ++entries;
        }
        closedir(dir);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["entries"] = static_cast<double>(entries);
}

/* Keeps the time of every run so the ratios can be printed at the end. */
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace bench_support
