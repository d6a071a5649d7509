#include <gtest/gtest.h>

#include "platform/threads.h"

namespace {

TEST(Win32Threads, AWaitEndsWhenTheEventIsSignalledOrTheThreadEnds) {
    platform::KernelHandle event = platform::CreateManualResetEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(platform::WaitForObject(event, 20), platform::WaitResult::kTimeout);
    platform::KernelHandle thread = platform::CreateRunningThread(
        [](void* parameter) -> std::uint32_t {
            return platform::WaitForObject(*static_cast<platform::KernelHandle*>(parameter), platform::kInfinite) ==
                           platform::WaitResult::kSignaled
                       ? 0
                       : 1;
        },
        &event);
    ASSERT_TRUE(thread);
    EXPECT_EQ(platform::WaitForObject(thread, 50), platform::WaitResult::kTimeout);
    ASSERT_TRUE(platform::SignalEvent(event));
    EXPECT_EQ(platform::WaitForObject(thread, platform::kInfinite), platform::WaitResult::kSignaled);
    EXPECT_EQ(platform::WaitForObject(event, 0), platform::WaitResult::kSignaled);
}

}  // namespace

namespace {

TEST(Win32Threads, AThreadWithALargeStackReservationUsesIt) {
    static std::size_t bytes = 6u << 20;
    platform::KernelHandle thread = platform::CreateRunningThreadWithStack(
        [](void* size) -> std::uint32_t {
            const std::size_t total = *static_cast<std::size_t*>(size);
            auto* block = static_cast<volatile char*>(__builtin_alloca(total));
            for (std::size_t i = 0; i < total; i += 4096) block[i] = 1;
            return block[total - 4096] == 1 ? 0 : 1;
        },
        &bytes, 8u << 20, "big-stack");
    ASSERT_TRUE(thread);
    EXPECT_EQ(platform::WaitForObject(thread, platform::kInfinite), platform::WaitResult::kSignaled);
}

}  // namespace
