// Built into a folder without wstunnel.exe: the relay program is missing.

#include <gtest/gtest.h>

#include "platform/host/route_table.h"
#include "platform/host/scoped_host_root.h"
#include "stealth_transport.h"

namespace {

TEST(StealthTransportWithoutRelayTest, StartSaysTheRelayIsUnavailableAndPinsNothing) {
    platform::host::ScopedHostRoot root;
    ASSERT_EQ(platform::host::AddDefaultRoute({192, 0, 2, 1}, 7, 7), 0u);
    StealthTransport transport;
    testing::internal::CaptureStderr();
    EXPECT_EQ(transport.Start("wss://203.0.113.9", 51820, "p"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Stealth] wstunnel engine is unavailable\n");
    EXPECT_EQ(platform::host::ReadRouteTable()->size(), 1u);
    EXPECT_FALSE(transport.IsRunning());
}

}  // namespace
