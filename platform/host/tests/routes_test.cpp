#include "platform/routes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fault_injection.h"
#include "platform/host/route_table.h"
#include "platform/host/scoped_host_root.h"

namespace {

using platform::Ipv4Address;
using platform::RouteRow;

RouteRow Route(Ipv4Address destination, std::uint8_t prefixLength, Ipv4Address nextHop, std::uint32_t interfaceIndex,
               std::uint32_t metric = 0) {
    RouteRow row;
    platform::InitializeRouteRow(row);
    row.destinationPrefix = {{destination, 0}, prefixLength};
    row.nextHop.address = nextHop;
    row.interfaceIndex = interfaceIndex;
    row.interfaceLuid = std::uint64_t{interfaceIndex} << 24;
    row.metric = metric;
    row.protocol = platform::kRouteProtocolNetMgmt;
    return row;
}

std::vector<RouteRow> Table() { return platform::host::ReadRouteTable().value_or(std::vector<RouteRow>{}); }

class RoutesTest : public ::testing::Test {
protected:
    platform::host::ScopedHostRoot root_;
};

TEST_F(RoutesTest, TheInitialiserSetsInfiniteLifetimesAndUnsetValues) {
    RouteRow row;
    row.interfaceIndex = 9;
    platform::InitializeRouteRow(row);
    EXPECT_EQ(row.interfaceIndex, 0u);
    EXPECT_EQ(row.validLifetime, platform::kInfiniteLifetime);
    EXPECT_EQ(row.preferredLifetime, platform::kInfiniteLifetime);
    EXPECT_EQ(row.sitePrefixLength, 0xFF);
    EXPECT_EQ(row.metric, 0xFFFFFFFFu);
    EXPECT_EQ(row.protocol, 0xFFFFFFFFu);
}

TEST_F(RoutesTest, WithoutRoutesNothingIsReachable) {
    RouteRow best;
    EXPECT_EQ(platform::FindBestRoute({{203, 0, 113, 9}, 0}, best), platform::kErrorNetworkUnreachable);
    EXPECT_EQ(platform::LastError(), platform::kErrorNetworkUnreachable);
}

TEST_F(RoutesTest, TheLongestPrefixWinsThenTheLowestMetric) {
    ASSERT_EQ(platform::host::AddDefaultRoute({192, 0, 2, 1}, 7, 7ull << 24), 0u);
    const RouteRow wide = Route({10, 0, 0, 0}, 8, {10, 0, 0, 1}, 9);
    const RouteRow narrowCostly = Route({10, 1, 0, 0}, 16, {10, 1, 0, 1}, 9, 50);
    const RouteRow narrowCheap = Route({10, 1, 0, 0}, 16, {10, 1, 0, 2}, 9, 5);
    for (const RouteRow& row : {wide, narrowCostly, narrowCheap}) ASSERT_EQ(platform::AddRoute(row), 0u);

    struct Case {
        Ipv4Address destination;
        Ipv4Address nextHop;
    };
    for (const Case& c : {Case{{10, 1, 2, 3}, {10, 1, 0, 2}}, Case{{10, 2, 3, 4}, {10, 0, 0, 1}},
                          Case{{10, 1, 255, 255}, {10, 1, 0, 2}}, Case{{8, 8, 8, 8}, {192, 0, 2, 1}}}) {
        RouteRow best;
        ASSERT_EQ(platform::FindBestRoute({c.destination, 0}, best), 0u);
        EXPECT_EQ(best.nextHop.address, c.nextHop) << int{c.destination[0]} << '.' << int{c.destination[1]};
    }
    RouteRow best;
    ASSERT_EQ(platform::FindBestRoute({{203, 0, 113, 9}, 0}, best), 0u);
    EXPECT_EQ(best.interfaceIndex, 7u);
    EXPECT_EQ(best.interfaceLuid, 7ull << 24);
    EXPECT_EQ(best.destinationPrefix.prefixLength, 0);
}

TEST_F(RoutesTest, AddAndDeleteAnswerAsWindowsDoes) {
    const RouteRow pinned = Route({203, 0, 113, 9}, 32, {192, 0, 2, 1}, 7);
    EXPECT_EQ(platform::AddRoute(pinned), 0u);
    RouteRow sameRouteOtherMetric = pinned;
    sameRouteOtherMetric.metric = 99;
    EXPECT_EQ(platform::AddRoute(sameRouteOtherMetric), platform::kErrorObjectAlreadyExists);
    EXPECT_EQ(platform::LastError(), platform::kErrorObjectAlreadyExists);
    const RouteRow otherHop = Route({203, 0, 113, 9}, 32, {192, 0, 2, 254}, 7);
    EXPECT_EQ(platform::AddRoute(otherHop), 0u);
    EXPECT_EQ(Table(), (std::vector<RouteRow>{pinned, otherHop}));

    EXPECT_EQ(platform::DeleteRoute(sameRouteOtherMetric), 0u);
    EXPECT_EQ(platform::DeleteRoute(pinned), platform::kErrorNotFound);
    EXPECT_EQ(Table(), std::vector<RouteRow>{otherHop});

    RouteRow noInterface = pinned;
    noInterface.interfaceIndex = 0;
    noInterface.interfaceLuid = 0;
    EXPECT_EQ(platform::AddRoute(noInterface), platform::kErrorInvalidParameter);
}

TEST_F(RoutesTest, TheTableIsTextThatTestsMayWrite) {
    std::filesystem::create_directories(root_.Path() / "state/routes");
    std::ofstream(root_.Path() / "state/routes/table")
        << "destination=0.0.0.0/0 next-hop=192.0.2.1 interface-index=3 interface-luid=12\n\n";
    RouteRow best;
    ASSERT_EQ(platform::FindBestRoute({{198, 51, 100, 7}, 0}, best), 0u);
    EXPECT_EQ(best.interfaceIndex, 3u);
    EXPECT_EQ(best.interfaceLuid, 12u);
    EXPECT_EQ(best.metric, 0xFFFFFFFFu);  // left out: as the initialiser sets it

    std::ofstream(root_.Path() / "state/routes/table", std::ios::app) << "destination=not-an-address/8\n";
    EXPECT_EQ(platform::FindBestRoute({{198, 51, 100, 7}, 0}, best), platform::kErrorGenFailure);
    EXPECT_EQ(platform::AddRoute(Route({1, 2, 3, 4}, 32, {192, 0, 2, 1}, 3)), platform::kErrorGenFailure);
}

TEST_F(RoutesTest, InjectedFaultsFailTheCall) {
    const RouteRow pinned = Route({203, 0, 113, 9}, 32, {192, 0, 2, 1}, 7);
    platform::InjectFault("CreateIpForwardEntry2");
    EXPECT_EQ(platform::AddRoute(pinned), platform::kErrorGenFailure);
    EXPECT_TRUE(Table().empty());
    ASSERT_EQ(platform::AddRoute(pinned), 0u);
    platform::InjectFault("GetBestRoute2");
    RouteRow best;
    EXPECT_EQ(platform::FindBestRoute({{203, 0, 113, 9}, 0}, best), platform::kErrorGenFailure);
}

}  // namespace
