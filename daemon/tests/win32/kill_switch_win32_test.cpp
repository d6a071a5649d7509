#include <gtest/gtest.h>

#include <string>

#include "captured_stderr.h"
#include "kill_switch.h"
#include "platform/fault_injection.h"
#include "under_wine.h"

namespace {

void ExpectClosedAfterFailedOpen(KillSwitch& killSwitch, platform::Win32Error status) {
    CapturedStderr captured;
    EXPECT_FALSE(killSwitch.OpenSession());
    EXPECT_EQ(captured.Text(), "WFP initialization failed: " + std::to_string(status) + "\n");
    EXPECT_FALSE(killSwitch.Enable());
    EXPECT_FALSE(killSwitch.Disable());
}

TEST(KillSwitchWin32Test, FailedOpenIsReportedWithTheStatusAndLeavesTheObjectClosed) {
    KillSwitch killSwitch;
    platform::InjectFault("FwpmEngineOpen0", 1, 1764);
    ExpectClosedAfterFailedOpen(killSwitch, 1764);
    platform::ClearInjectedFaults();
}

TEST(KillSwitchWin32Test, WithoutAFilteringEngineEveryOpenFailsAndIsReported) {
    if (!RunningUnderWine()) GTEST_SKIP() << "this is the path of a system without a filtering engine (Wine)";
    platform::FilterSession probe;
    probe.flags = platform::kFwpmSessionFlagDynamic;
    platform::FilterEngineHandle engine;
    const platform::Win32Error status = platform::OpenFilterEngine(probe, engine);
    ASSERT_NE(status, platform::kErrorSuccess) << "Wine now has a filtering engine";

    KillSwitch killSwitch;
    ExpectClosedAfterFailedOpen(killSwitch, status);
    ExpectClosedAfterFailedOpen(killSwitch, status);  // a later open tries again
}

}  // namespace
