#include "service_host.h"

#include <gtest/gtest.h>

#include "platform/threads.h"

namespace {

TEST(ServiceControlHandler, StopsOnlyARunningService) {
    struct Case {
        std::uint32_t state;
        std::uint32_t control;
        std::uint32_t stateAfter;
        bool stopSignalled;
    };
    constexpr std::uint32_t kPause = 2;
    const Case cases[] = {
        {platform::kServiceRunning, platform::kServiceControlStop, platform::kServiceStopPending, true},
        {platform::kServiceStartPending, platform::kServiceControlStop, platform::kServiceStartPending, false},
        {platform::kServiceStopPending, platform::kServiceControlStop, platform::kServiceStopPending,
         false},  // a second stop
        {platform::kServiceStopped, platform::kServiceControlStop, platform::kServiceStopped, false},
        {platform::kServiceRunning, platform::kServiceControlInterrogate, platform::kServiceRunning, false},
        {platform::kServiceRunning, kPause, platform::kServiceRunning, false},
    };
    for (const Case& c : cases) {
        gStopEvent = platform::CreateManualResetEvent();
        ASSERT_TRUE(gStopEvent);
        gServiceStatus.currentState = c.state;
        ServiceControlHandler(c.control);
        EXPECT_EQ(gServiceStatus.currentState, c.stateAfter) << c.state << " " << c.control;
        EXPECT_EQ(platform::WaitForObject(gStopEvent, 0),
                  c.stopSignalled ? platform::WaitResult::kSignaled : platform::WaitResult::kTimeout)
            << c.state << " " << c.control;
    }
    gStopEvent.Close();
}

}  // namespace
