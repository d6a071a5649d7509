#include <gtest/gtest.h>

#include <array>

#include "platform/random.h"

TEST(Win32RandomTest, SystemPreferredGeneratorFillsTheBuffer) {
    std::array<std::uint8_t, 32> first{};
    std::array<std::uint8_t, 32> second{};
    ASSERT_TRUE(platform::NtSuccess(platform::GenerateSystemRandom(first)));
    ASSERT_TRUE(platform::NtSuccess(platform::GenerateSystemRandom(second)));
    EXPECT_NE(first, second);
}
