// SPDX-License-Identifier: MIT
#include "platform/machine/base/worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fatal_signals.h"
#include "platform/message_text.h"

namespace {

struct Pool {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::vector<std::thread> workers;
    std::atomic<int> size{1};  /* read without the lock: callers may hold locks of their own */
    bool stopping = false;
    std::atomic<bool> stop_requested{false};
};

Pool& pool() {
    /* Never destroyed: a worker may still be parked on it while static
     * destructors run; worker_pool_stop at exit joins them first. */
    static Pool* instance = new Pool;
    return *instance;
}

thread_local bool on_worker = false;

void serve() {
    pthread_setname_np(pthread_self(), "ostrel-worker");  /* as ps and top show it */
    on_worker = true;
    Pool& p = pool();
    std::unique_lock<std::mutex> hold(p.lock);
    for (;;) {
        p.wake.wait(hold, [&p] { return p.stopping || !p.tasks.empty(); });
        /* posted tasks still run when stopping (they see worker_pool_stopping
         * and return): whoever posted one may be counting on its end */
        if (p.tasks.empty()) return;
        std::function<void()> task = std::move(p.tasks.front());
        p.tasks.pop_front();
        hold.unlock();
        task();
        task = nullptr;  /* what the task holds goes before the lock is taken again */
        hold.lock();
    }
}

/* Only the forking thread lives on in a child: its pool has no workers.
 * The lock is held across fork so that the child's copy is in a known
 * state. */
void before_fork() { pool().lock.lock(); }
void after_fork_parent() { pool().lock.unlock(); }
void after_fork_child() {
    Pool& p = pool();
    /* This thread took the lock in before_fork, so it gives it back; made
     * afresh instead, the lock would still count as held.  No thread waits
     * here, whatever the parent's copy of the condition says. */
    p.lock.unlock();
    new (&p.wake) std::condition_variable;
    /* The threads do not exist here, so their handles can be neither
     * joined nor detached (both act on a thread of the parent): they are
     * kept, never destroyed, where a leak check still sees them. */
    static auto* orphans = new std::vector<std::thread>;
    for (std::thread& t : p.workers) orphans->push_back(std::move(t));
    p.workers.clear();
    p.tasks.clear();
    p.size = 1;
    p.stopping = false;
    p.stop_requested = false;
}

void start_workers(Pool& p) {
    static std::once_flag hooks;
    std::call_once(hooks, [] {
        pthread_atfork(before_fork, after_fork_parent, after_fork_child);
        std::atexit(worker_pool_stop);
    });
    p.stopping = false;
    AsyncSignalsBlocked quiet;  /* the workers inherit it: signals go to the program's threads */
    for (int i = 1; i < worker_pool_threads(); ++i) p.workers.emplace_back(serve);
}

}  // namespace

void worker_pool_configure(int size) {
    size = std::max(size, 1);
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (p.size == size) return;
    }
    worker_pool_stop();
    std::lock_guard<std::mutex> hold(p.lock);
    p.size = size;
}

int worker_pool_size() {
    return pool().size;
}

int worker_pool_threads() {
    int size = pool().size;
    return size <= 1 ? 1 : std::max(size, worker_pool_read_threads);
}

int cpus_usable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
    return static_cast<int>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

bool worker_pool_post(std::function<void()> task) {
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        /* Refused while stopping: a task that posts more would otherwise
         * start new workers behind the stop, which then waits forever for
         * old ones that went back to sleep. */
        if (p.size <= 1 || p.stopping) return false;
        if (p.workers.empty()) start_workers(p);
        p.tasks.push_back(std::move(task));
    }
    p.wake.notify_one();
    return true;
}

/* A helper that starts once the caller has closed the batch does nothing
 * and never touches body: the caller may have returned. */
struct WorkerBatch {
    size_t count = 0, chunk = 1, chunks = 0;
    std::function<void(size_t, size_t)> body;
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable idle;
    size_t inside = 0;
    bool closed = false;

    void run_chunks() {
        for (size_t k; (k = next.fetch_add(1)) < chunks;) body(k * chunk, std::min(count, (k + 1) * chunk));
    }
};

WorkerBatchRef worker_pool_begin(size_t count, size_t chunk, std::function<void(size_t first, size_t last)> body) {
    auto batch = std::make_shared<WorkerBatch>();
    batch->count = count;
    batch->chunk = std::max<size_t>(chunk, 1);
    batch->chunks = (count + batch->chunk - 1) / batch->chunk;
    batch->body = std::move(body);
    size_t helpers = std::min<size_t>(static_cast<size_t>(worker_pool_size() - 1), batch->chunks > 0 ? batch->chunks - 1 : 0);
    for (size_t i = 0; i < helpers; ++i) {
        bool queued = worker_pool_post([batch] {
            {
                std::lock_guard<std::mutex> hold(batch->lock);
                if (batch->closed) return;
                ++batch->inside;
            }
            batch->run_chunks();
            std::lock_guard<std::mutex> hold(batch->lock);
            if (--batch->inside == 0) batch->idle.notify_all();
        });
        if (!queued) break;
    }
    return batch;
}

void worker_pool_finish(const WorkerBatchRef& batch) {
    if (!batch) return;
    batch->run_chunks();
    /* Every chunk is taken; wait only for the helpers inside one. */
    std::unique_lock<std::mutex> hold(batch->lock);
    batch->closed = true;
    batch->idle.wait(hold, [&batch] { return batch->inside == 0; });
}

void worker_pool_for(size_t count, size_t chunk, const std::function<void(size_t, size_t)>& body) {
    /* The caller takes chunks too, so this finishes even while every
     * worker is busy with something else. */
    worker_pool_finish(worker_pool_begin(count, chunk, body));
}

bool worker_pool_may_spread() {
    return !on_worker && worker_pool_size() > 1;
}

void worker_pool_stop() {
    Pool& p = pool();
    std::vector<std::thread> joining;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.stopping = true;
        p.stop_requested = true;
        joining.swap(p.workers);
    }
    p.wake.notify_all();
    for (std::thread& t : joining) t.join();
    std::lock_guard<std::mutex> hold(p.lock);
    p.stopping = false;
    p.stop_requested = false;
}

bool worker_pool_stopping() {
    return pool().stop_requested;
}

bool worker_threads_setting(const char* text, int* threads, std::string* message) {
    if (!text || !*text) {
        *threads = std::min(cpus_usable(), 16);
        return true;
    }
    long value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9' && value <= 64; ++p) value = value * 10 + (*p - '0');
    if (p == text || *p || value < 1 || value > 64) {
        *message = "OSTREL_THREADS: not a number of threads: \"" + message_text(text) + "\" (1 to 64; 1 reads on one thread)";
        return false;
    }
    *threads = static_cast<int>(value);
    return true;
}
