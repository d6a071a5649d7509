#include "ipc/daemon_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "ipc/daemon_client.h"
#include "base/runtime.h"
#include "testing/command_runner.h"

namespace orvel {
namespace {

using namespace std::chrono_literals;

template <class Executor>
std::future<DaemonSlot::Guard> Lock(DaemonSlot& slot, Executor executor) {
    return testing::StartTask<DaemonSlot::Guard>(executor, slot.Lock());
}

template <class Executor>
DaemonSlot::Guard Take(DaemonSlot& slot, Executor executor) {
    return Lock(slot, executor).get();
}

TEST(DaemonSlotTest, WaitersAreServedInArrivalOrderWithoutHoldingAThread) {
    Runtime runtime(1, 1);  // one worker: a waiter that blocked it would stop everything
    DaemonSlot slot;
    std::optional<DaemonSlot::Guard> holder(Take(slot, runtime.workers()));
    EXPECT_EQ(holder->client(), nullptr);  // empty until the first connect

    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::future<void>> waiters;
    for (int i = 0; i < 5; ++i) {
        waiters.push_back(asio::co_spawn(
            runtime.workers(),
            [&, i]() -> asio::awaitable<void> {
                DaemonSlot::Guard guard = co_await slot.Lock();
                std::lock_guard lock(mutex);
                order.push_back(i);
            },
            asio::use_future));
    }
    // While all five wait, the one worker still runs other tasks.
    auto other = asio::co_spawn(
        runtime.workers(), []() -> asio::awaitable<int> { co_return 7; }, asio::use_future);
    ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(other.get(), 7);
    for (auto& waiter : waiters) EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);

    holder.reset();
    for (auto& waiter : waiters) ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(DaemonSlotTest, ClientStaysWithTheSlot) {
    Runtime runtime(2, 1);
    DaemonSlot slot;
    DaemonClient* stored = nullptr;
    {
        DaemonSlot::Guard guard = Take(slot, runtime.workers());
        guard.client() = std::make_unique<DaemonClient>(nullptr);
        stored = guard.client().get();
    }
    EXPECT_EQ(Take(slot, runtime.workers()).client().get(), stored);
}

TEST(DaemonSlotTest, AbandonedHolderReleasesTheMutex) {
    Runtime runtime(2, 1);
    DaemonSlot slot;
    {
        asio::io_context abandoned;
        std::atomic<bool> holding = false;
        asio::co_spawn(
            abandoned,
            [&]() -> asio::awaitable<void> {
                DaemonSlot::Guard guard = co_await slot.Lock();
                holding = true;
                asio::steady_timer never(co_await asio::this_coro::executor, 24h);
                co_await never.async_wait(asio::use_awaitable);
            },
            asio::detached);
        while (!holding) abandoned.run_one();
    }  // the task is destroyed with its context, holding the mutex
    auto next = Lock(slot, runtime.workers());
    EXPECT_EQ(next.wait_for(10s), std::future_status::ready);
}

TEST(DaemonSlotTest, HandOverToAnAbandonedWaiterPassesOn) {
    Runtime runtime(2, 1);
    DaemonSlot slot;
    std::optional<DaemonSlot::Guard> holder(Take(slot, runtime.workers()));
    std::future<DaemonSlot::Guard> next;
    {
        asio::io_context abandoned;
        asio::co_spawn(
            abandoned, [&]() -> asio::awaitable<void> { DaemonSlot::Guard guard = co_await slot.Lock(); },
            asio::detached);
        abandoned.poll();  // now waiting, first in line
        next = Lock(slot, runtime.workers());
        std::this_thread::sleep_for(50ms);  // second in line
        holder.reset();                     // handed to the first, whose context never runs it
        EXPECT_EQ(next.wait_for(50ms), std::future_status::timeout);
    }
    EXPECT_EQ(next.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace orvel
