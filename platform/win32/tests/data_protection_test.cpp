#include <gtest/gtest.h>

#include <new>
#include <string>

#include "platform/data_protection.h"
#include "platform/fault_injection.h"
#include "under_wine.h"

namespace {

TEST(Win32DataProtection, RefusesAChangedBlob) {
    if (RunningUnderWine()) GTEST_SKIP() << "Wine's DPAPI does not authenticate its blobs";
    auto blob = platform::ProtectData("[Interface]\nPrivateKey = secret\n", L"wg0");
    ASSERT_TRUE(blob);
    blob->at(blob->size() / 2) ^= 0x01;
    EXPECT_FALSE(platform::UnprotectData(*blob));
}

TEST(Win32DataProtection, ACopyThatCannotGetItsMemoryFailsAndTheNextCallWorks) {
    // The call's buffer is zeroed and freed on the way out either way.
    platform::InjectFault("HeapAlloc");
    EXPECT_THROW(platform::ProtectData("[Interface]\nPrivateKey = secret\n", L"wg0"), std::bad_alloc);
    platform::ClearInjectedFaults();
    auto blob = platform::ProtectData("[Interface]\nPrivateKey = secret\n", L"wg0");
    ASSERT_TRUE(blob);
    platform::InjectFault("HeapAlloc");
    EXPECT_THROW(platform::UnprotectData(*blob), std::bad_alloc);
    platform::ClearInjectedFaults();
    EXPECT_EQ(platform::UnprotectData(*blob), "[Interface]\nPrivateKey = secret\n");
}

}  // namespace
