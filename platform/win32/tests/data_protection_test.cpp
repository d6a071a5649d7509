#include <gtest/gtest.h>

#include <string>

#include "platform/data_protection.h"
#include "under_wine.h"

namespace {

TEST(Win32DataProtection, RefusesAChangedBlob) {
    if (RunningUnderWine()) GTEST_SKIP() << "Wine's DPAPI does not authenticate its blobs";
    auto blob = platform::ProtectData("[Interface]\nPrivateKey = secret\n", L"wg0");
    ASSERT_TRUE(blob);
    blob->at(blob->size() / 2) ^= 0x01;
    EXPECT_FALSE(platform::UnprotectData(*blob));
}

}  // namespace
