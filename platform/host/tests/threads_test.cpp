#include "platform/threads.h"

#include <atomic>

#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "utf16_text.h"

namespace {

using platform::WaitResult;

TEST(Threads, AWaitEndsWhenTheEventIsSignalledOrTheThreadEnds) {
    platform::KernelHandle event = platform::CreateManualResetEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(platform::WaitForObject(event, 20), WaitResult::kTimeout);
    static std::atomic<int> ran{0};
    struct Context {
        platform::KernelHandle* event;
    } context{&event};
    platform::KernelHandle thread = platform::CreateRunningThread(
        [](void* parameter) -> std::uint32_t {
            platform::WaitForObject(*static_cast<Context*>(parameter)->event, platform::kInfinite);
            ran = 1;
            return 0;
        },
        &context);
    ASSERT_TRUE(thread);
    EXPECT_EQ(platform::WaitForObject(thread, 50), WaitResult::kTimeout);
    ASSERT_TRUE(platform::SignalEvent(event));
    EXPECT_EQ(platform::WaitForObject(thread, platform::kInfinite), WaitResult::kSignaled);
    EXPECT_EQ(ran, 1);
    // Manual reset: the event stays signalled.
    EXPECT_EQ(platform::WaitForObject(event, 0), WaitResult::kSignaled);
    EXPECT_FALSE(platform::SignalEvent(thread));
}

TEST(Threads, AFailedThreadCreationReportsTheError) {
    platform::InjectFault("CreateThread", 1, platform::kErrorNotEnoughMemory);
    EXPECT_FALSE(platform::CreateRunningThread([](void*) -> std::uint32_t { return 0; }, nullptr));
    EXPECT_EQ(platform::LastError(), platform::kErrorNotEnoughMemory);
}

TEST(Utf16Text, ConvertsBetweenUtf8AndUtf16) {
    struct Case {
        std::string utf8;
        std::wstring utf16;
    };
    const Case cases[] = {
        {"C:\\Program Files\\x", L"C:\\Program Files\\x"},
        {"\xc3\xa9t\xc3\xa9", {0xE9, L't', 0xE9}},
        {"\xe2\x82\xac", {0x20AC}},
        {"\xf0\x9f\x94\x92", {0xD83D, 0xDD12}},  // a pair of surrogates, one unit per wchar_t
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::host::Utf16FromUtf8(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(platform::host::Utf8FromUtf16(c.utf16), c.utf8) << c.utf8;
    }
    EXPECT_EQ(platform::host::Utf16FromUtf8("a\xff"
                                            "b"),
              (std::wstring{L'a', 0xFFFD, L'b'}));
    EXPECT_EQ(platform::host::Utf16FromUtf8("\xc0\xaf"), (std::wstring{0xFFFD, 0xFFFD}));   // overlong
    EXPECT_EQ(platform::host::Utf8FromUtf16(std::wstring{0xD800, L'x'}), "\xef\xbf\xbdx");  // lone surrogate
}

}  // namespace

namespace {

// Touches `bytes` of its own stack: only a thread with a large enough reservation survives it.
std::uint32_t UseStack(void* bytes) {
    const std::size_t size = *static_cast<std::size_t*>(bytes);
    auto* block = static_cast<volatile char*>(__builtin_alloca(size));
    for (std::size_t i = 0; i < size; i += 4096) block[i] = 1;
    return block[size - 4096];
}

TEST(Threads, AThreadWithALargeStackReservationUsesIt) {
    std::size_t bytes = 6u << 20;
    platform::KernelHandle thread = platform::CreateRunningThreadWithStack(UseStack, &bytes, 8u << 20, "big-stack");
    ASSERT_TRUE(thread);
    EXPECT_EQ(platform::WaitForObject(thread, platform::kInfinite), WaitResult::kSignaled);
}

TEST(Threads, AFailedLargeStackThreadReportsTheError) {
    platform::InjectFault("CreateThread", 1, platform::kErrorNotEnoughMemory);
    std::size_t bytes = 4096;
    EXPECT_FALSE(platform::CreateRunningThreadWithStack(UseStack, &bytes, 8u << 20, "big-stack"));
    EXPECT_EQ(platform::LastError(), platform::kErrorNotEnoughMemory);
    platform::ClearInjectedFaults();
}

}  // namespace
