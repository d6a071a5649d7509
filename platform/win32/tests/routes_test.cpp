#include "platform/routes.h"

#include <gtest/gtest.h>

#include "under_wine.h"

namespace {

TEST(Win32RoutesTest, TheInitialiserGivesInfiniteLifetimesAndNoInterface) {
    if (RunningUnderWine()) GTEST_SKIP() << "Wine 8 does not implement InitializeIpForwardEntry";
    platform::RouteRow row;
    row.interfaceIndex = 9;
    row.destinationPrefix.prefixLength = 32;
    platform::InitializeRouteRow(row);
    EXPECT_EQ(row.validLifetime, platform::kInfiniteLifetime);
    EXPECT_EQ(row.preferredLifetime, platform::kInfiniteLifetime);
    EXPECT_EQ(row.interfaceIndex, 0u);
    EXPECT_EQ(row.interfaceLuid, 0u);
    EXPECT_EQ(row.destinationPrefix.prefixLength, 0);
}

// Changing the routing table needs an administrator; the best-route lookup does not.
TEST(Win32RoutesTest, AHostRouteThroughTheBestRouteIsAddedOnceAndDeletedOnce) {
    platform::RouteRow best;
    const platform::Win32Error status = platform::FindBestRoute({{203, 0, 113, 9}, 0}, best);
    if (RunningUnderWine() && status == 50) GTEST_SKIP() << "Wine answers GetBestRoute2 with ERROR_NOT_SUPPORTED (50)";
    if (status == platform::kErrorNetworkUnreachable) GTEST_SKIP() << "this machine has no route to 203.0.113.9";
    ASSERT_EQ(status, 0u);

    platform::RouteRow pinned;
    platform::InitializeRouteRow(pinned);
    pinned.interfaceLuid = best.interfaceLuid;
    pinned.interfaceIndex = best.interfaceIndex;
    pinned.destinationPrefix = {{{203, 0, 113, 9}, 0}, 32};
    pinned.nextHop = best.nextHop;
    pinned.sitePrefixLength = 32;
    pinned.metric = 0;
    pinned.protocol = platform::kRouteProtocolNetMgmt;
    const platform::Win32Error added = platform::AddRoute(pinned);
    if (added == platform::kErrorAccessDenied) GTEST_SKIP() << "adding a route needs an administrator";
    ASSERT_EQ(added, 0u);
    EXPECT_EQ(platform::AddRoute(pinned), platform::kErrorObjectAlreadyExists);
    EXPECT_EQ(platform::DeleteRoute(pinned), 0u);
    EXPECT_EQ(platform::DeleteRoute(pinned), platform::kErrorNotFound);
}

}  // namespace
