#include <windows.h>

#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "platform/filtering.h"
#include "under_wine.h"

namespace platform {
namespace {

constexpr Guid kTestSublayer{0x5E1F7E57, 0x0B1D, 0x4C0E, {0x9A, 0x3B, 0x21, 0x7D, 0x44, 0x10, 0x6C, 0x01}};

TEST(Win32FilteringTest, DynamicSessionAddsAndRemovesInTransactions) {
    FilterSession session;
    session.displayName = L"OrvelVPN backend test session";
    session.flags = kFwpmSessionFlagDynamic;
    FilterEngineHandle engine;
    const Win32Error opened = OpenFilterEngine(session, engine);
    EXPECT_EQ(static_cast<bool>(engine), opened == kErrorSuccess);
    if (opened != kErrorSuccess && RunningUnderWine()) {
        GTEST_SKIP() << "Wine implements no filtering engine (FwpmEngineOpen0 answered " << opened << ")";
    }
    ASSERT_EQ(opened, kErrorSuccess) << "the engine needs an elevated test run";

    const FilterSublayer sublayer{kTestSublayer, L"OrvelVPN backend test sublayer", {}, 0, 1};
    ASSERT_EQ(BeginFilterTransaction(engine), kErrorSuccess);
    ASSERT_EQ(AddFilterSublayer(engine, sublayer), kErrorSuccess);
    EXPECT_EQ(AddFilterSublayer(engine, sublayer), kFwpErrorAlreadyExists);
    Filter filter;  // 192.0.2.1 is a documentation address: blocking it disturbs nothing
    filter.name = L"OrvelVPN backend test block";
    filter.layer = FilterLayer::kAleAuthConnectV4;
    filter.subLayerKey = kTestSublayer;
    filter.weight = 1;
    filter.conditions = {{FilterField::kIpRemoteAddress, FilterMatch::kEqual, std::uint32_t{0xC0000201}}};
    filter.action = FilterAction::kBlock;
    std::uint64_t id = 0;
    ASSERT_EQ(AddFilter(engine, filter, id), kErrorSuccess);
    ASSERT_EQ(CommitFilterTransaction(engine), kErrorSuccess);

    ASSERT_EQ(BeginFilterTransaction(engine), kErrorSuccess);
    EXPECT_EQ(DeleteFilterById(engine, id), kErrorSuccess);
    EXPECT_EQ(DeleteFilterSublayer(engine, kTestSublayer), kErrorSuccess);
    EXPECT_EQ(DeleteFilterSublayer(engine, kTestSublayer), kFwpErrorSublayerNotFound);
    EXPECT_EQ(CommitFilterTransaction(engine), kErrorSuccess);
    EXPECT_EQ(engine.Close(), kErrorSuccess);
    EXPECT_FALSE(engine);
}

TEST(Win32FilteringTest, AppIdOfTheRunningProgram) {
    if (RunningUnderWine()) GTEST_SKIP() << "Wine does not implement FwpmGetAppIdFromFileName0 (calling it aborts)";
    wchar_t path[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    AppId appId;
    ASSERT_EQ(GetAppIdFromFileName(path, appId), kErrorSuccess);
    EXPECT_FALSE(appId.Bytes().empty());
    AppId missing;
    EXPECT_NE(GetAppIdFromFileName(L"C:\\OrvelVPN no such folder\\missing.exe", missing), kErrorSuccess);
    EXPECT_FALSE(missing);
}

TEST(Win32FilteringTest, InjectedFaultFailsTheCallBeforeTheEngineIsAsked) {
    InjectFault("FwpmEngineOpen0", 1, kErrorAccessDenied);
    FilterSession session;
    session.flags = kFwpmSessionFlagDynamic;
    FilterEngineHandle engine;
    EXPECT_EQ(OpenFilterEngine(session, engine), kErrorAccessDenied);
    EXPECT_EQ(::GetLastError(), kErrorAccessDenied);
    EXPECT_FALSE(engine);
    ClearInjectedFaults();
}

}  // namespace
}  // namespace platform
