#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "platform/fault_injection.h"

namespace platform {
namespace {

TEST(RandomTest, FillsTheBufferWithFreshBytes) {
    std::array<std::uint8_t, 32> first{};
    std::array<std::uint8_t, 32> second{};
    ASSERT_TRUE(NtSuccess(GenerateSystemRandom(first)));
    ASSERT_TRUE(NtSuccess(GenerateSystemRandom(second)));
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](std::uint8_t b) { return b != 0; }));
}

TEST(RandomTest, InjectedFailureIsANegativeStatus) {
    InjectFault("BCryptGenRandom");
    std::array<std::uint8_t, 4> buffer{};
    EXPECT_FALSE(NtSuccess(GenerateSystemRandom(buffer)));
    EXPECT_TRUE(NtSuccess(GenerateSystemRandom(buffer)));
}

}  // namespace
}  // namespace platform
