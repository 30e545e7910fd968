// SPDX-License-Identifier: MIT
/* Stopping the worker pool while a task still runs: what the task posts
 * then is refused (new workers started behind the stop would keep it from
 * ever joining the old ones), and the next post after the stop starts
 * fresh workers. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/machine/base/worker_pool.h"

namespace {

using namespace std::chrono_literals;
constexpr auto PATIENCE = 20s;  /* far beyond any healthy wait */

TEST(WorkerPoolStop, RefusesWhatARunningTaskPostsWhileThePoolStops) {
    worker_pool_configure(4);
    auto running = std::make_shared<std::promise<void>>();
    auto reposted = std::make_shared<std::atomic<int>>(-1);
    std::future<void> started = running->get_future();
    ASSERT_TRUE(worker_pool_post([running, reposted] {
        running->set_value();
        while (!worker_pool_stopping()) std::this_thread::yield();
        *reposted = worker_pool_post([] {}) ? 1 : 0;
    }));
    ASSERT_EQ(started.wait_for(PATIENCE), std::future_status::ready);

    auto stopped = std::make_shared<std::promise<void>>();
    std::future<void> done = stopped->get_future();
    std::thread([stopped] {
        worker_pool_stop();
        stopped->set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(PATIENCE), std::future_status::ready) << "worker_pool_stop never returned";
    EXPECT_EQ(*reposted, 0);

    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> later = ran->get_future();
    EXPECT_TRUE(worker_pool_post([ran] { ran->set_value(); }));
    EXPECT_EQ(later.wait_for(PATIENCE), std::future_status::ready);
    worker_pool_configure(1);
}

}  // namespace
