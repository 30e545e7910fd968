// SPDX-License-Identifier: MIT
/* The machine's worker threads: worker_pool_for hands out every index once,
 * on the workers and the caller; it finishes while every worker is busy;
 * a new size or a stop starts fresh workers at the next post; a forked
 * child works on its own thread; the workers take no signal meant for the
 * process; OSTREL_THREADS texts. */
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/base/worker_pool.h"

namespace {

using namespace std::chrono_literals;
constexpr auto PATIENCE = 20s;  /* far beyond any healthy wait, even under a sanitizer */

/* A gate threads wait at until it opens; counts who has arrived. */
class Gate {
public:
    void arrive() {
        std::lock_guard<std::mutex> hold(lock_);
        ++arrived_;
        changed_.notify_all();
    }
    bool wait_for_arrivals(int count) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, PATIENCE, [&] { return arrived_ >= count; });
    }
    void open() {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait_open() {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, PATIENCE, [&] { return open_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

/* Every worker of the pool held in a task of its own until released:
 * all of them started and busy. */
struct HeldWorkers {
    Gate started, release;
    std::atomic<int> done{0};
    int count = 0;

    bool hold_all() {
        count = worker_pool_threads() - 1;  /* more than the size: threads for reads that wait */
        for (int i = 0; i < count; ++i)
            if (!worker_pool_post([this] {
                    started.arrive();
                    release.wait_open();
                    ++done;
                }))
                return false;
        return started.wait_for_arrivals(count);
    }
};

/* Every index of [0, count) hit exactly once, no chunk larger than chunk,
 * and the threads that ran the body. */
struct Coverage {
    std::vector<std::atomic<int>> hits;
    std::atomic<bool> bad_chunk{false};
    std::mutex lock;
    std::set<std::thread::id> threads;

    explicit Coverage(size_t count) : hits(count) {}
    void run(size_t count, size_t chunk) {
        worker_pool_for(count, chunk, [&](size_t first, size_t last) {
            if (first >= last || last - first > chunk || last > count) bad_chunk = true;
            for (size_t i = first; i < last && i < count; ++i) ++hits[i];
            std::lock_guard<std::mutex> hold(lock);
            threads.insert(std::this_thread::get_id());
        });
    }
    std::string missed_or_twice() const {
        std::string wrong;
        for (size_t i = 0; i < hits.size(); ++i)
            if (hits[i] != 1) wrong += " " + std::to_string(i) + "x" + std::to_string(hits[i].load());
        return wrong;
    }
};

class WorkerPoolTest : public ::testing::Test {
protected:
    void SetUp() override { saved_size = worker_pool_size(); }
    void TearDown() override {
        worker_pool_stop();
        worker_pool_configure(saved_size);
    }
    int saved_size = 1;
};

TEST_F(WorkerPoolTest, ForCoversEveryIndexOnceAtEverySize) {
    constexpr size_t CHUNK = 16;
    for (int size : {1, 2, 8}) {
        worker_pool_configure(size);
        for (size_t count : {size_t{0}, size_t{1}, CHUNK - 1, CHUNK, size_t{5000}}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", count " + std::to_string(count));
            Coverage c(count);
            c.run(count, CHUNK);
            EXPECT_EQ(c.missed_or_twice(), "");
            EXPECT_FALSE(c.bad_chunk);
            if (size == 1 || count <= CHUNK) {
                /* One thread, or one chunk: the caller's own. */
                std::set<std::thread::id> caller_only;
                if (count > 0) caller_only.insert(std::this_thread::get_id());
                EXPECT_EQ(c.threads, caller_only);
            }
        }
    }
}

/* Each chunk waits until size threads are inside at once: only a pool
 * that really runs size threads gets through. */
TEST_F(WorkerPoolTest, ForRunsOnEveryThreadOfThePool) {
    for (int size : {2, 8}) {
        SCOPED_TRACE(size);
        worker_pool_configure(size);
        Gate inside;
        std::atomic<int> timed_out{0};
        std::mutex lock;
        std::set<std::thread::id> threads;
        worker_pool_for(static_cast<size_t>(size), 1, [&](size_t, size_t) {
            {
                std::lock_guard<std::mutex> hold(lock);
                threads.insert(std::this_thread::get_id());
            }
            inside.arrive();
            if (!inside.wait_for_arrivals(size)) ++timed_out;
        });
        EXPECT_EQ(timed_out, 0);
        EXPECT_EQ(threads.size(), static_cast<size_t>(size));
    }
}

TEST_F(WorkerPoolTest, ForFinishesWhileEveryWorkerIsBusy) {
    worker_pool_configure(4);
    HeldWorkers held;
    ASSERT_TRUE(held.hold_all());

    std::atomic<bool> off_caller{false};
    std::vector<std::atomic<int>> hits(1000);
    auto run = std::async(std::launch::async, [&] {
        auto thread = std::this_thread::get_id();
        /* Its helpers stay queued behind the long tasks; by the time they
         * run, this call has returned and its body is gone. */
        std::function<void(size_t, size_t)> body = [&](size_t first, size_t last) {
            if (std::this_thread::get_id() != thread) off_caller = true;
            for (size_t i = first; i < last; ++i) ++hits[i];
        };
        worker_pool_for(hits.size(), 10, body);
    });
    bool finished = run.wait_for(PATIENCE) == std::future_status::ready;
    held.release.open();
    run.wait();
    EXPECT_TRUE(finished) << "worker_pool_for waited for the busy workers";
    EXPECT_FALSE(off_caller);
    EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](const std::atomic<int>& h) { return h == 1; }));

    /* The queued helpers run once the workers are free and end at once. */
    Gate after;
    ASSERT_TRUE(worker_pool_post([&] { after.arrive(); }));
    EXPECT_TRUE(after.wait_for_arrivals(1));
    worker_pool_stop();
    EXPECT_EQ(held.done, held.count);
}

TEST_F(WorkerPoolTest, NewSizeAndStopStartFreshWorkers) {
    struct Step {
        int configure;  /* 0: worker_pool_stop instead */
        int size;       /* the size that follows */
    };
    const Step steps[] = {{3, 3}, {3, 3}, {0, 3}, {5, 5}, {2, 2}, {0, 2}, {1, 1}, {-4, 1}, {6, 6}};
    for (const Step& s : steps) {
        SCOPED_TRACE("configure " + std::to_string(s.configure));
        if (s.configure == 0) worker_pool_stop();
        else worker_pool_configure(s.configure);
        ASSERT_EQ(worker_pool_size(), s.size);
        Gate ran;
        bool posted = worker_pool_post([&] { ran.arrive(); });
        EXPECT_EQ(posted, s.size > 1);
        if (posted) {
            EXPECT_TRUE(ran.wait_for_arrivals(1));
        }
        Coverage c(300);
        c.run(300, 7);
        EXPECT_EQ(c.missed_or_twice(), "");
    }
}

/* Only the forking thread lives on in the child: the pool has no workers
 * there, worker_pool_for runs on the child's thread, and it leaves through
 * exit (the pool's exit hook included). */
TEST_F(WorkerPoolTest, ForkedChildWorksOnItsOwnThread) {
    worker_pool_configure(4);
    /* every worker started and idle again before the fork: a thread still
     * starting may hold the allocator's locks, which the child would
     * inherit held */
    HeldWorkers held;
    ASSERT_TRUE(held.hold_all());
    held.release.open();
    while (held.done < held.count) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(10ms);  /* back in their wait */

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 0;
        if (worker_pool_size() != 1) code |= 1;
        if (worker_pool_post([] {})) code |= 2;
        Coverage c(2000);
        c.run(2000, 10);
        if (!c.missed_or_twice().empty()) code |= 4;
        if (c.threads != std::set<std::thread::id>{std::this_thread::get_id()}) code |= 8;
        std::exit(code);
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the child did not end";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 size, 2 post, 4 coverage, 8 off its thread";

    /* The parent's workers are still there. */
    Coverage c(500);
    c.run(500, 5);
    EXPECT_EQ(c.missed_or_twice(), "");
}

/* The blocked-signal mask of a thread of this process, from /proc. */
unsigned long long blocked_mask(long tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

bool has(unsigned long long mask, int sig) {
    return (mask >> (sig - 1)) & 1;
}

/* A worker never takes a signal meant for the process (only the faults of
 * its own code): it goes to the program's threads, where the hooks run
 * between the program's changes. */
TEST_F(WorkerPoolTest, WorkersTakeNoSignalMeantForTheProcess) {
    worker_pool_configure(3);
    std::promise<long> worker;
    ASSERT_TRUE(worker_pool_post([&worker] { worker.set_value(syscall(SYS_gettid)); }));
    std::future<long> tid = worker.get_future();
    ASSERT_EQ(tid.wait_for(PATIENCE), std::future_status::ready);
    unsigned long long mask = blocked_mask(tid.get());
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGPIPE, SIGALRM, SIGWINCH, SIGCHLD, SIGRTMIN, SIGRTMAX})
        EXPECT_TRUE(has(mask, sig)) << "a worker takes " << strsignal(sig);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        EXPECT_FALSE(has(mask, sig)) << "a worker blocks its own fault " << strsignal(sig);
    EXPECT_FALSE(has(blocked_mask(syscall(SYS_gettid)), SIGTERM)) << "the caller's mask was left changed";
}

/* The CPUs the process may run on, as sched_getaffinity gives them. */
std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

TEST(WorkerThreadsSetting, Texts) {
    const int by_default = std::clamp(static_cast<int>(allowed_cpus().size()), 1, 16);
    struct Case {
        const char* text;
        int threads;  /* 0: refused */
    };
    const Case cases[] = {
        {nullptr, by_default}, {"", by_default}, {"1", 1}, {"8", 8}, {"64", 64}, {"08", 8},
        {"0", 0}, {"65", 0}, {"x", 0}, {"8x", 0}, {" 8", 0}, {"8 ", 0}, {"-1", 0}, {"+8", 0},
        {"99999999999999999999", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text ? std::string("\"") + k.text + "\"" : "unset");
        int threads = -7;
        std::string message;
        bool ok = worker_threads_setting(k.text, &threads, &message);
        EXPECT_EQ(ok, k.threads != 0);
        if (ok) {
            EXPECT_EQ(threads, k.threads);
            EXPECT_EQ(message, "");
        } else {
            EXPECT_EQ(threads, -7) << "left as it was";
            EXPECT_NE(message.find("OSTREL_THREADS"), std::string::npos) << message;
            EXPECT_NE(message.find(std::string("\"") + k.text + "\""), std::string::npos) << message;
        }
    }
}

/* Unset, the pool is as large as the CPUs the process may run on (as
 * taskset restricts them), not the CPUs online.  In a child, whose
 * affinity the test narrows to the first one or two allowed CPUs. */
TEST(WorkerThreadsSetting, DefaultIsTheCpusTheProcessMayRunOn) {
    const std::vector<int> cpus = allowed_cpus();
    ASSERT_FALSE(cpus.empty());
    for (size_t narrowed : {size_t{1}, size_t{2}}) {
        if (narrowed > cpus.size()) continue;
        SCOPED_TRACE(testing::Message() << narrowed << " of " << cpus.size() << " CPUs");
        pid_t pid = fork();
        if (pid == 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (size_t i = 0; i < narrowed; ++i) CPU_SET(cpus[i], &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(100);
            int threads = 0;
            std::string message;
            if (!worker_threads_setting(nullptr, &threads, &message)) _exit(101);
            _exit(threads);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(narrowed));
    }
}

}  // namespace
