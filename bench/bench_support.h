// SPDX-License-Identifier: MIT
/* What the directory benchmarks share: a fixed name generator, fixture
 * directories of empty entries, the machine on a fixture, the readdir +
 * fstatat baseline passes (one thread and all threads), a pool of threads
 * started once, runs in a fresh process (their time and peak memory, cold
 * after dropping the page cache) and a reporter that keeps every run's time
 * for the ratios printed at the end.
 * A header, since every .cpp file here is a benchmark program of its own. */
#pragma once

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/disk.h"
#include "platform/machine_hooks.h"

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

/* "." and "..", which are not entries of a listing. */
inline bool is_dot_entry(const char* name) {
    return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
}

/* ---- threads ---------------------------------------------------------- */

/* CPUs this process may run on (taskset counts) and CPUs online. */
inline int usable_cpus() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}
inline int online_cpus() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

/* Threads of the all-threads baselines: OSTREL_BENCH_THREADS, else the
 * usable CPUs, at most 16. */
inline int pool_threads() {
    const char* set = std::getenv("OSTREL_BENCH_THREADS");
    int n = set && *set ? std::atoi(set) : std::min(usable_cpus(), 16);
    return std::max(n, 1);
}

inline void print_cores() {
    std::printf("cores: %d usable of %d online; all-threads baselines use %d threads (OSTREL_BENCH_THREADS)\n",
                usable_cpus(), online_cpus(), pool_threads());
}

/* Threads started once per benchmark; run(job) calls job(i) on each thread
 * i (0 is the caller) and returns when every call has returned.  A pool
 * lives only as long as its all-threads benchmark: while a process has
 * threads the kernel counts references on its shared file table in every
 * call, which would slow the one-thread runs measured after it. */
class Pool {
public:
    explicit Pool(int threads) : size_(threads) {
        for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { serve(i); });
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
            ++round_;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    int size() const { return size_; }
    void run(const std::function<void(int)>& job) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            job_ = &job;
            busy_ = size_ - 1;
            ++round_;
        }
        wake_.notify_all();
        job(0);
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait(hold, [this] { return busy_ == 0; });
    }

private:
    void serve(int index) {
        unsigned long seen = 0;
        for (;;) {
            const std::function<void(int)>* job;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [&] { return round_ != seen; });
                seen = round_;
                if (stopping_) return;
                job = job_;
            }
            (*job)(index);
            std::lock_guard<std::mutex> hold(lock_);
            if (--busy_ == 0) done_.notify_one();
        }
    }
    int size_;
    std::vector<std::thread> workers_;
    std::mutex lock_;
    std::condition_variable wake_, done_;
    const std::function<void(int)>* job_ = nullptr;
    int busy_ = 0;
    unsigned long round_ = 0;
    bool stopping_ = false;
};


/* ---- readdir + fstatat ------------------------------------------------ */

/* What any listing must do at least: read the names of dir and stat each
 * one.  The entries, or -1 when dir does not open. */
inline long readdir_fstatat_once(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return -1;
    long entries = 0;
    long long sum = 0;
    while (dirent* d = readdir(dir)) {
        if (is_dot_entry(d->d_name)) continue;
        struct stat st;
        if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) sum += st.st_size + st.st_mtime;
        ++entries;
    }
    closedir(dir);
    benchmark::DoNotOptimize(sum);
    return entries;
}

/* Reads each fixture once, untimed: a cold run elsewhere may have dropped
 * the page cache, and these benchmarks are the warm ones. */
inline void warm_up(const std::string& path) { readdir_fstatat_once(path); }

inline void readdir_fstatat_pass(benchmark::State& state, const std::string& path) {
    long entries = 0;
    for (auto _ : state) {
        entries = readdir_fstatat_once(path);
        if (entries < 0) return state.SkipWithError("cannot open the fixture");
    }
    state.counters["entries"] = static_cast<double>(entries);
}

/* The same with the names read by one thread and the fstatat calls spread
 * over the pool in chunks (a handle that does not open counts nothing). */
inline void readdir_fstatat_threads_pass(benchmark::State& state, const std::string& path) {
    constexpr size_t CHUNK = 64;
    long entries = 0;
    std::string names;
    std::vector<size_t> starts;
    Pool workers(pool_threads());
    for (auto _ : state) {
        DIR* dir = opendir(path.c_str());
        if (!dir) {
            state.SkipWithError("cannot open the fixture");
            return;
        }
        names.clear();
        starts.clear();
        while (dirent* d = readdir(dir)) {
            if (is_dot_entry(d->d_name)) continue;
            starts.push_back(names.size());
            names.append(d->d_name, std::strlen(d->d_name) + 1);
        }
        std::atomic<size_t> next{0};
        std::atomic<long long> sum{0};
        workers.run([&](int) {
            // A handle of its own: threads sharing one bounce its reference count.
            int fd = openat(dirfd(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            long long own = 0;
            for (size_t first; (first = next.fetch_add(CHUNK)) < starts.size();) {
                for (size_t i = first; i < std::min(first + CHUNK, starts.size()); ++i) {
                    struct stat st;
                    if (fstatat(fd, names.data() + starts[i], &st, AT_SYMLINK_NOFOLLOW) == 0)
                        own += st.st_size + st.st_mtime;
                }
            }
            if (fd >= 0) close(fd);
            sum += own;
        });
        closedir(dir);
        entries = static_cast<long>(starts.size());
        benchmark::DoNotOptimize(sum.load());
    }
    state.counters["entries"] = static_cast<double>(entries);
}

/* ---- runs in a fresh process -------------------------------------------- */

/* A program to run: args[0] is a path or a name found on PATH.  One that
 * times itself prints its seconds and peak memory (see own_peak_kib); any
 * other's output is dropped and its wall time taken. */
struct Command {
    std::vector<std::string> args;
    bool times_itself;
};

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long peak_kib = 0;  // only from a command that times itself
};

/* The peak resident set of this process since its exec (VmHWM).  A child's
 * ru_maxrss would not do: it counts the parent's memory it was forked from. */
inline long own_peak_kib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    long kib = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(status);
    return kib;
}

/* Runs the command in a new process (no shell) and waits for it.  The
 * process is spawned, not forked: a fork's copy of this process's page
 * tables would be timed as the command's own start. */
inline ChildRun run_child(const Command& command) {
    std::vector<char*> argv;
    for (const std::string& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (command.times_itself) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; pid > 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return {};
    ChildRun run;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (command.times_itself) run.ok = run.ok && std::sscanf(text.c_str(), "%lf %ld", &run.seconds, &run.peak_kib) == 2;
    return run;
}

inline bool drop_page_cache() {
    sync();
    std::FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
    if (!f) return false;
    bool written = std::fputs("3\n", f) >= 0;
    return std::fclose(f) == 0 && written;
}

/* Null when cold runs can be made (root, and the page cache drops), else
 * why not.  OSTREL_BENCH_COLD=0 turns them off. */
inline const char* cold_runs_unavailable() {
    const char* setting = std::getenv("OSTREL_BENCH_COLD");
    if (setting && std::strcmp(setting, "0") == 0) return "OSTREL_BENCH_COLD=0";
    if (geteuid() != 0) return "not running as root";
    if (!drop_page_cache()) return "/proc/sys/vm/drop_caches cannot be written";
    return nullptr;
}

/* Each iteration: the page cache dropped, then the command run in a fresh
 * process (register with UseManualTime).  peak_kib, when given, keeps the
 * largest peak memory of the runs of a command that times itself. */
inline void cold_child_runs(benchmark::State& state, const Command& command, long* peak_kib = nullptr) {
    for (auto _ : state) {
        if (!drop_page_cache()) {
            state.SkipWithError("cannot drop the page cache");
            return;
        }
        ChildRun run = run_child(command);
        if (!run.ok) {
            state.SkipWithError("the run failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        if (peak_kib) *peak_kib = std::max(*peak_kib, run.peak_kib);
    }
}

/* Repetitions of different benchmarks interleaved at random, so a burst of
 * load on the host spreads over every way instead of slowing one; a
 * command line that says otherwise wins. */
inline std::vector<char*> with_interleaving(int argc, char** argv) {
    static char flag[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    bool given = false;
    for (int i = 1; i < argc; ++i) given = given || std::strstr(argv[i], "random_interleaving");
    if (!given) args.insert(args.begin() + 1, flag);
    args.push_back(nullptr);
    return args;
}

/* ---- ratios ------------------------------------------------------------- */

/* Keeps the time of every run so the ratios can be printed at the end: the
 * median of its repetitions when it has several (a busy host slows single
 * runs), else its one run. */
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median) times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    /* "ratio WHAT: 1.23x (NOTE)" when both runs were measured. */
    void print_ratio(const std::string& what, const std::string& top, const std::string& bottom,
                     const char* note) const {
        auto a = times.find(top), b = times.find(bottom);
        if (a == times.end() || b == times.end() || b->second <= 0) return;
        std::printf("ratio %s: %.2fx (%s)\n", what.c_str(), a->second / b->second, note);
    }
};

}  // namespace bench_support
