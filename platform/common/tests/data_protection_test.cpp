// Data protection through the seam, built for both backends.

#include "platform/data_protection.h"

#include <gtest/gtest.h>

#include <string>

#include "test_machine.h"

namespace {

TEST(DataProtection, RoundTripsWithItsDescription) {
    TestMachine machine;
    const std::string plain = "[Interface]\nPrivateKey = secret\n";
    auto blob = platform::ProtectData(plain, L"wg0");
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->find("secret"), std::string::npos);
    std::wstring description;
    EXPECT_EQ(platform::UnprotectData(*blob, &description), plain);
    EXPECT_EQ(description, L"wg0");
    EXPECT_EQ(platform::UnprotectData(*blob), plain);
    EXPECT_EQ(platform::UnprotectData(*platform::ProtectData(std::string("a\0b", 3), L"")), std::string("a\0b", 3));
}

}  // namespace
