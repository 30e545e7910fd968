// SPDX-License-Identifier: MIT
/* The machine's worker threads, for the directory reads that may run ahead
 * of the one thread the library and the program run on.  Nothing a worker
 * does is seen by the caller except through the one who posted the work
 * (read_ahead.h, the large listings of find.cpp); no service is ever called
 * from a worker.
 *
 * The pool has `size` threads counting the caller for work that keeps a
 * core busy (worker_pool_for spreads over size - 1 workers); size 1 is the
 * one-thread path, with no worker at all.  Any other size starts at least
 * worker_pool_read_threads threads: a read that waits on the disk keeps
 * no core busy, and a cold scan goes as fast as the requests it keeps in
 * flight (big tree, cold, pinned to 2 cores: 0.43 s with 15 reading
 * threads, 2.2 s with the 2 the cores would give).  The workers are
 * started once, at the first post, and stopped by worker_pool_stop (machine
 * shut-down, a new size at set-up) or at exit.  A forked child has no
 * workers: there the pool is size 1 until set up again. */
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

/* Sets the pool's size for what follows; stops the workers first when the
 * size changes.  Any size below 1 is 1. */
void worker_pool_configure(int size);

/* Threads counting the caller that keep a core busy at once (1 = no
 * workers). */
int worker_pool_size();

/* Threads the pool starts, counting the caller: 1 with size 1, else size
 * and at least worker_pool_read_threads, for reads that wait on the
 * disk. */
constexpr int worker_pool_read_threads = 16;
int worker_pool_threads();

/* The CPUs this process may run on (sched_getaffinity: taskset and
 * cgroup cpusets count), at least 1. */
int cpus_usable();

/* Runs task on a worker, some time later; false (and task not run) when the
 * pool has no workers or is being stopped. */
bool worker_pool_post(std::function<void()> task);

/* True once the workers are being stopped: a task that loops over work
 * of its own returns. */
bool worker_pool_stopping();

/* Calls body(first, last) over [0, count) in chunks of at most chunk
 * items, on the workers and on the caller, and returns when every chunk
 * is done.  The caller takes chunks too, so this finishes even while every
 * worker is busy with something else. */
void worker_pool_for(size_t count, size_t chunk, const std::function<void(size_t first, size_t last)>& body);

/* worker_pool_for in two halves, for a caller with work of its own to do
 * meanwhile: begin hands the chunks to the workers; finish takes the ones
 * still left on the caller and returns when every chunk is done.  What
 * body refers to must live until finish returns; a begun batch must be
 * finished. */
struct WorkerBatch;
using WorkerBatchRef = std::shared_ptr<WorkerBatch>;
WorkerBatchRef worker_pool_begin(size_t count, size_t chunk, std::function<void(size_t first, size_t last)> body);
void worker_pool_finish(const WorkerBatchRef& batch);

/* True when work may be spread with worker_pool_for: the pool has workers
 * and the caller is not one of them (a worker's helpers would only queue
 * behind the work the pool already has). */
bool worker_pool_may_spread();

/* Joins the workers once every task posted has run: worker_pool_stopping
 * is true meanwhile, so a task that loops returns early. */
void worker_pool_stop();

/* The pool size an OSTREL_THREADS text gives: a whole number from 1 to 64;
 * unset or empty: the CPUs the process may run on, at most 16.  False with a message for
 * any other text. */
bool worker_threads_setting(const char* text, int* threads, std::string* message);
