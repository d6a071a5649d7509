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
